// Plans the payload's section in a launcher stub and patches the stub's headers and payload
// descriptor with that section's RVA and the payload's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/image/pe_image.h"

// Where the payload goes in a stub that has been found fit for it.
struct PayloadSectionPlan {
    PeLayout layout;
    size_t descriptor_offset;     // file offset of the descriptor's marker
    bool descriptor_has_settings; // false for a stub built before the launch settings
    size_t section_header_offset; // file offset of the new section header
    uint32_t section_rva;
    uint64_t raw_offset;          // file offset of the payload's first byte
};

// Checks stub and plans the section. Throws PackError when stub is not a PE32+ x86-64
// image, has no room for one more section header, is already packed, carries an
// overlay or a certificate, or has no descriptor or more than one.
PayloadSectionPlan plan_payload_section(const std::vector<unsigned char>& stub);

// A launcher stub as the pack takes it: its bytes and the plan made from them once, which
// the launch flags, the identity and the writer use instead of reading them again.
struct StubImage {
    std::vector<unsigned char> bytes;
    PayloadSectionPlan plan;
};

// bytes checked and planned as plan_payload_section does. Throws PackError as it does.
StubImage plan_stub(std::vector<unsigned char> bytes);

// The stub after its bytes from changed_from on were rebuilt (its resource section and
// what follows it) into bytes, whose headers layout now describes: planned again from
// layout, with the descriptor where stub had it and only the rebuilt bytes searched for
// another marker. Throws PackError as plan_payload_section does for the rebuilt image.
StubImage replan_rebuilt_stub(const StubImage& stub, std::vector<unsigned char> bytes,
                              const PeLayout& layout, size_t changed_from);

// Writes the section header, the grown image and data sizes, the section count and the
// descriptor into stub's headers for a payload of payload_length bytes. The checksum
// field is set to 0, for the caller to fill in once the whole file is known. Throws
// PackError when the payload is empty or too large for a PE image.
void patch_stub_headers(std::vector<unsigned char>& stub, const PayloadSectionPlan& plan,
                        uint64_t payload_length);

// Sets flags (LAUNCH_FLAG_*) in the launch flags of stub's payload descriptor, beside any
// set already. Throws PackError, naming what asked for them, when the stub's descriptor
// is of the earlier form that has no launch settings.
void add_descriptor_launch_flags(StubImage& stub, uint32_t flags, const std::string& what);
