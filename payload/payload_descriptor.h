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

// The launch flags that the packer patched in (LAUNCH_FLAG_*); 0 in a stub and after a
// pack that chose nothing.
uint32_t descriptor_launch_flags();

// The bundle's unpacked size in KiB that the packer wrote; 0 when it wrote none.
uint32_t descriptor_unpacked_kib();

// The payload's id, which names its cache directory; 0 outside cache mode.
uint64_t descriptor_payload_id();

// Copies the target-directory spec that the packer patched in into spec, which holds
// TARGET_SPEC_CAPACITY_UNITS units; an empty text when the packer gave none. False, with
// spec empty, when the descriptor's spec has no NUL within its room (a damaged image).
bool copy_descriptor_target_spec(wchar_t* spec);
