// The one judgement of a packed executable that list, verify and extract share: the
// payload decoded as the launcher decodes it and checked past the entry list (the frames'
// ends, their content checksums, the trailer), the payload descriptor against itself and
// the payload, and the launch flags against the main module the first entry holds.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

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

struct DescriptorVerdict {
    LaunchSettings settings;            // as the launcher reads them; none when damaged
    std::optional<std::string> damage;  // the error line's text
};

// The stub's payload descriptor judged without decoding: damaged when it is missing, not
// one, cut short, names another address or length than the .zorble section's; when it is
// of the form without settings but settings stand where the launcher reads them; when it
// has an unknown flag, a reserved word that is not 0, a spec without end or with bytes
// behind its end, a spec that fails the pack-time checks, cache mode with a per-run spec
// (or the default one), fresh mode with a spec that every run shares, a payload id outside
// cache mode, or, in cache mode, an id that is not the payload's digest.
DescriptorVerdict judge_payload_descriptor(std::ifstream& file, const PayloadLocation& location);

struct MainModuleVerdict {
    std::string mode;                   // "DLL (run_code)", "program (console)", ...
    std::optional<std::string> damage;  // the error line's text
};

// How the launcher with launch_flags runs the first entry, from that entry's own headers
// and export names: damaged when the flags start a program and the entry is a DLL, when
// they load a DLL and the entry is a program, when it is neither a run_code DLL nor an x64
// program, or when the payload can't be decoded as far.
MainModuleVerdict judge_main_module(std::ifstream& file, const PayloadLocation& location,
                                    uint32_t launch_flags);

// verify's whole judgement: walk_checked_payload, then the descriptor, then the main
// module. Throws PackError with the first damage found.
PayloadSoundness verify_payload(std::ifstream& file, const PayloadLocation& location);
