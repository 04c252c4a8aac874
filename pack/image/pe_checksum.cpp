// The checksum that the image loader's CheckSumMappedFile computes.
#include "pack/image/pe_checksum.h"

// Sums the bytes as little-endian 16-bit words with end-around carry. A piece may have an odd
// length: its last byte waits in odd_byte_ until the next add pairs it, or until finish counts it
// as a word with a zero high byte. The file length goes on last, in finish, outside the folding.
static constexpr size_t CHECKSUM_FIELD_BYTES = 4;

// One pass can leave a carry: fold(0x1FFFF) is 0xFFFF + 1 = 0x10000, so finish folds again before
// it adds the length.
static uint64_t fold(uint64_t sum) {
    return (sum & 0xFFFF) + (sum >> 16);
}

void PeChecksum::add(const unsigned char* bytes, size_t count) {
    size_t at = 0;
    if (has_odd_byte_ && count > 0) {
        sum_ = fold(sum_ + (odd_byte_ | (unsigned{bytes[0]} << 8)));
        has_odd_byte_ = false;
        at = 1;
    }
    for (; at + 1 < count; at += 2)
        sum_ = fold(sum_ + (bytes[at] | (unsigned{bytes[at + 1]} << 8)));
    if (at < count) {
        has_odd_byte_ = true;
        odd_byte_ = bytes[at];
    }
}

void PeChecksum::add_part(const PeChecksum& part) {
    sum_ = fold(sum_ + part.sum_);
    if (part.has_odd_byte_)
        sum_ = fold(sum_ + part.odd_byte_);
}

uint32_t PeChecksum::finish(uint64_t file_length) {
    if (has_odd_byte_)
        sum_ = fold(sum_ + odd_byte_);
    has_odd_byte_ = false;
    return static_cast<uint32_t>(fold(fold(sum_)) + file_length);
}

// Needs field_offset + 4 <= count, since the last length is an unsigned subtraction. The offset
// may be odd, as add carries the odd byte over.
void PeChecksum::add_with_zero_field(const unsigned char* bytes, size_t count, size_t field_offset) {
    static constexpr unsigned char ZERO_FIELD[CHECKSUM_FIELD_BYTES] = {};
    add(bytes, field_offset);
    add(ZERO_FIELD, CHECKSUM_FIELD_BYTES);
    add(bytes + field_offset + CHECKSUM_FIELD_BYTES, count - field_offset - CHECKSUM_FIELD_BYTES);
}

uint32_t pe_checksum(const unsigned char* image, size_t size, size_t checksum_offset) {
    PeChecksum checksum;
    checksum.add_with_zero_field(image, size, checksum_offset);
    return checksum.finish(size);
}
