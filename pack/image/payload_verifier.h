// The one judgement of a packed executable that list, verify and extract share: the
// payload decoded as the launcher decodes it and checked past the entry list (the frames'
// ends, their content checksums, the trailer), the payload descriptor against itself and
// the payload, and the launch flags against the main module the first entry holds.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pack/bundle/entry_list_reader.h"
#include "pack/image/launch_settings.h"
#include "pack/image/payload_location.h"

struct PayloadSoundness {
    uint64_t entries;
    uint64_t bytes;    // the entries' contents together
    bool checksummed;  // every frame carries zstd's content checksum, and each matched
    uint64_t frames;   // zstd frames one after another
    // The first frame begins as the payload format fixes it: no content size, no single
    // segment, no dictionary ID, window 2^27 (a content checksum aside).
    bool fixed_form;
    LaunchSettings settings;  // what the descriptor chose; its spec and id were checked
    std::string main_module_mode;  // as main_module_mode_text gives it
};

// Decodes the payload at location in file to its end, each entry handed to visitor as it
// comes (nothing past a refused name), and checks it. Throws PackError when a frame is
// damaged or fails its checksum, when some frames carry a checksum and others none, when
// the frames hold more than the entry list, when the list is empty, holds a name that
// Windows can't create below the target directory or two names that Windows would take
// for one file or for a file and a folder of one name (extract refuses all of these), or
// when the trailer is not the 12 bytes of 0 and the payload's length less 8. Fills
// entries, bytes, checksummed, frames and fixed_form of the result only.
PayloadSoundness walk_checked_payload(std::ifstream& file, const PayloadLocation& location,
                                      EntryListVisitor& visitor);

// The same over the payload's bytes as source hands them out.
PayloadSoundness walk_checked_payload(const ByteSource& source, const PayloadLocation& location,
                                      EntryListVisitor& visitor);

struct DescriptorVerdict {
    LaunchSettings settings;            // as the launcher reads them; none when damaged
    std::optional<std::string> damage;  // the error line's text
};

// The stub's payload descriptor in front, the bytes in front of the payload at location,
// judged without the payload: damaged when it is missing, not one, cut short, names
// another address or length than the .zorble section's; when it is of the form without
// settings but settings stand where the launcher reads them; when it has an unknown flag,
// a spec without end or with bytes behind its end, a spec that fails the pack-time checks,
// cache mode with a per-run spec (or the default one), fresh mode with a spec that every
// run shares, or a payload id outside cache mode. In cache mode the id is left for
// judge_packed_payload to hold against the payload's digest.
DescriptorVerdict judge_payload_descriptor(const std::vector<unsigned char>& front,
                                           const PayloadLocation& location);

struct MainModuleVerdict {
    std::string mode;                   // "DLL (run_code)", "program (console)", ...
    std::optional<std::string> damage;  // the error line's text
};

// How the launcher with launch_flags runs the first entry, from that entry's own headers
// and export names: damaged when the flags start a program and the entry is a DLL, when
// they load a DLL and the entry is a program, when it is neither a run_code DLL nor an x64
// program, or when the payload can't be decoded as far. Decodes only as far as it needs.
MainModuleVerdict judge_main_module(std::ifstream& file, const PayloadLocation& location,
                                    uint32_t launch_flags);

struct PayloadJudgement {
    PayloadSoundness sound;           // as walk_checked_payload fills it, unless walk_failure
    std::exception_ptr walk_failure;  // what the walk threw, to be thrown when the caller's turn comes
    DescriptorVerdict descriptor;     // the one given, its payload id now checked in cache mode
    MainModuleVerdict main_module;    // judged against the descriptor's launch flags
};

// The payload at location read once for every verdict on it: walk_checked_payload with
// visitor, the first entry's headers and export names taken on the way for the main
// module, and in cache mode the digest of the bytes as the walk reads them (the rest read
// after a walk that stopped early). A walk that failed before the first entry's pieces
// were all there leaves the main module to judge_main_module. Throws nothing the walk
// throws: that is kept in walk_failure.
PayloadJudgement judge_packed_payload(std::ifstream& file, const PayloadLocation& location,
                                      DescriptorVerdict descriptor, EntryListVisitor& visitor);

// The progress display's total must be the entry list's: a wrong one would show a bar that
// stops short or runs past its end. 0 is a pack made before the field was written. The
// error line's text, or nothing when the size in settings fits entry_bytes.
std::optional<std::string> find_unpacked_size_problem(const LaunchSettings& settings,
                                                      uint64_t entry_bytes);

// verify's whole judgement, in one read of the payload: the walk, then descriptor (judged
// before from the bytes in front), then the main module. Throws PackError with the first
// damage found.
PayloadSoundness verify_payload(std::ifstream& file, const PayloadLocation& location,
                                const DescriptorVerdict& descriptor);
