// The whole payload of a packed executable decoded as the launcher decodes it, and checked
// past the entry list: the frame's end, its content checksum, the trailer.
#pragma once

#include <cstdint>
#include <fstream>

#include "pack/image/launch_settings.h"
#include "pack/image/payload_location.h"

struct PayloadSoundness {
    uint64_t entries;
    uint64_t bytes;    // the entries' contents together
    bool checksummed;  // the frame carries zstd's content checksum, and it matched
    uint64_t frames;   // zstd frames one after another
    // The first frame begins as the payload format fixes it: no content size, no single
    // segment, no dictionary ID, window 2^27 (a content checksum aside).
    bool fixed_form;
    LaunchSettings settings;  // what the descriptor chose; its spec and id were checked
};

// Decodes the payload at location in file to its end, then checks that the stub's payload
// descriptor leads to it, as the launcher follows it. Throws PackError when the frame is
// damaged, fails its checksum or holds more than the entry list, when the list is empty or
// holds a name that Windows can't create below the target directory (which extract refuses),
// when the trailer is not the 12 bytes of 0 and the payload's length less 8, or when the
// descriptor is missing, not one, or holds another address or length than the .zorble
// section's, or when its target-directory spec fails the pack-time checks or, in cache
// mode, its payload id is not the payload's digest.
PayloadSoundness verify_payload(std::ifstream& file, const PayloadLocation& location);

// The launch flags (LAUNCH_FLAG_*) in the payload descriptor of the packed executable open
// in file, whose payload lies at location; 0 for a stub of the earlier form without launch
// settings. Throws PackError when there is no single descriptor.
uint32_t read_launch_flags(std::ifstream& file, const PayloadLocation& location);
