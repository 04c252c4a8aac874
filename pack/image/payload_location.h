// Where the payload lies in a packed executable, and a byte source over it.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

#include "pack/bundle/payload_decoder.h"

struct PayloadLocation {
    uint64_t file_offset;
    uint64_t length;  // the .zorble section's virtual size: the payload's length
    uint32_t rva;     // the .zorble section's address, which the descriptor must hold
};

// Where the payload of the packed executable open in file lies; file_offset never passes
// the file's end (the length may: a cut file). Throws PackError when the file is not a
// PE32+ image, has no .zorble section, or the section's data starts beyond the file.
PayloadLocation find_payload_section(std::ifstream& file);

// The bytes of the image in front of the payload (headers and the stub's sections), as
// far as the file holds them.
std::vector<unsigned char> image_before_payload(std::ifstream& file, const PayloadLocation& location);

// A source over a byte range of an open file.
ByteSource file_range_source(std::ifstream& file, const PayloadLocation& location);
