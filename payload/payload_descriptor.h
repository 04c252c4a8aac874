// The record in the stub's read-only data that the packer patches: where the payload
// section lies relative to the image base, and how long the payload is.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PAYLOAD_MARKER_BYTES = 16;
// Occurs once in a stub: the packer finds the descriptor by it.
constexpr unsigned char PAYLOAD_MARKER[PAYLOAD_MARKER_BYTES] = {
    'Z', 'o', 'r', 'b', 'l', 'e', '-', 'P', 'a', 'y', 'l', 'o', 'a', 'd', 0x01, 0x7E};

struct PayloadDescriptor {
    unsigned char marker[PAYLOAD_MARKER_BYTES];
    uint64_t payload_rva;     // 0 in an unpatched stub
    uint64_t payload_length;  // 0 in an unpatched stub
};
static_assert(sizeof(PayloadDescriptor) == 32, "the packer patches fixed offsets");
constexpr size_t PAYLOAD_DESCRIPTOR_RVA_OFFSET = 16;
constexpr size_t PAYLOAD_DESCRIPTOR_LENGTH_OFFSET = 24;

// The name of the section that the packer adds.
constexpr char PAYLOAD_SECTION_NAME[8] = {'.', 'z', 'o', 'r', 'b', 'l', 'e', 0};

// True when the length bytes at rva, counted from image_base, lie inside one section of
// that loaded image (within its virtual size) and so inside the image; the headers
// themselves are read from image_base. Safe against arithmetic overflow.
bool is_range_in_one_section(const unsigned char* image_base, uint64_t rva, uint64_t length);

// Launcher only: copies start (image base plus the RVA) and length from the descriptor
// into payload_cursor and payload_length of launcher_state. A length of 0 (an unpatched
// stub) or a range outside one section of the image gives no cursor and length 0, which
// open_payload reports as a missing header: nothing outside the image is ever read.
void set_payload_from_descriptor();

// Where the descriptor lies in this image: an instance compares a parent's copy of it.
const PayloadDescriptor* own_payload_descriptor();
