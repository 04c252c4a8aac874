// Where the payload lies in a packed executable, and a byte source over it.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

#include "pack/bundle/payload_decoder.h"
#include "pack/image/pe_image.h"

struct PayloadLocation {
    uint64_t file_offset;
    uint64_t length;  // the .zorble section's virtual size: the payload's length
    uint32_t rva;     // the .zorble section's address, which the descriptor must hold
};

// Where the payload of the packed executable open in file lies; file_offset never passes
// the file's end (the length may: a cut file). Throws PackError when the file is not a
// PE32+ image, has no .zorble section, or the section's data starts beyond the file.
PayloadLocation find_payload_section(std::ifstream& file);

// The image in front of the payload of a packed executable, read once.
struct PayloadFront {
    PayloadLocation location;
    std::vector<unsigned char> bytes;  // headers and the stub's sections, as far as the file holds them
    PeLayout layout;                   // read from bytes
};

// The payload's place, the bytes in front of it and their layout, each byte read once.
// Throws PackError as find_payload_section does, and when the bytes in front of the
// payload end inside their own headers.
PayloadFront read_payload_front(std::ifstream& file);


// A source over a byte range of an open file.
ByteSource file_range_source(std::ifstream& file, const PayloadLocation& location);
