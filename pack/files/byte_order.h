// Little-endian reads and writes over byte buffers, as every number in the payload and in
// a PE image is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Converts between integers and little-endian byte sequences with shifts, one byte at a time, so
// neither the host's byte order nor the buffer's alignment matters. The fixed-width helpers only
// choose a count, and nothing here checks the buffer's length.
inline uint64_t read_le(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    // Starting at the last byte leaves bytes[0] lowest: 34 12 gives 0x12, then 0x1234.
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}
inline uint16_t read_u16(const unsigned char* bytes) { return static_cast<uint16_t>(read_le(bytes, 2)); }
inline uint32_t read_u32(const unsigned char* bytes) { return static_cast<uint32_t>(read_le(bytes, 4)); }
inline uint64_t read_u64(const unsigned char* bytes) { return read_le(bytes, 8); }

inline void write_le(unsigned char* bytes, uint64_t value, size_t count) {
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}
// Higher bits are dropped silently: 0x12345 is stored as 45 23.
inline void write_u16(unsigned char* bytes, uint64_t value) { write_le(bytes, value, 2); }
inline void write_u32(unsigned char* bytes, uint64_t value) { write_le(bytes, value, 4); }
inline void write_u64(unsigned char* bytes, uint64_t value) { write_le(bytes, value, 8); }

inline void append_le(std::vector<unsigned char>& out, uint64_t value, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
