// The PE header checksum: 16-bit one's-complement-style sum of the file plus its length.
#pragma once

#include <cstddef>
#include <cstdint>

// Accumulates the sum over the file's bytes in order, in pieces of any size.
class PeChecksum {
public:
    void add(const unsigned char* bytes, size_t count);
    // Adds bytes with the checksum field, 4 bytes at field_offset within them, counted as 0.
    void add_with_zero_field(const unsigned char* bytes, size_t count, size_t field_offset);
    // Adds the sum of a later part of the file, summed on its own: this one must have summed
    // an even number of bytes, and an odd last byte of part counts as followed by a zero.
    // The sum is an end-around-carry sum, the same for any grouping of a file that is not
    // all zeros, so a part summed while it was written joins the sum of what comes before it.
    void add_part(const PeChecksum& part);
    // The checksum of a file of file_length bytes whose checksum field was read as 0.
    uint32_t finish(uint64_t file_length);

private:
    uint64_t sum_ = 0;
    bool has_odd_byte_ = false;
    unsigned char odd_byte_ = 0;
};

// The checksum of the image, its checksum field at checksum_offset counted as 0.
uint32_t pe_checksum(const unsigned char* image, size_t size, size_t checksum_offset);
