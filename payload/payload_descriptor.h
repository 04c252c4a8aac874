// The launcher's reader of the descriptor that the packer patches (its layout is in
// format/payload_descriptor_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/payload_descriptor_layout.h"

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
