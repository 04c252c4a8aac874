// The payload range that a descriptor gives is used only when it lies inside one section
// of the loaded image; this test program's own image stands in for a launcher's.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "base/launcher_state.h"
#include "payload/payload_descriptor.h"

// Declared without a bound: the linker places it at the image's first byte, headers follow.
extern "C" const unsigned char __ImageBase[];

namespace {
const unsigned char* own_image() {
    return __ImageBase;
}

const IMAGE_NT_HEADERS64* own_headers() {
    // e_lfanew, in the DOS header at the image's first byte, is the offset from there to the NT
    // headers, so adding it to the base gives their address.
    LONG new_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(own_image())->e_lfanew;
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(own_image() + new_header);
}

// The index counts from 0 and is not checked here, so a caller must keep it below
// NumberOfSections.
const IMAGE_SECTION_HEADER& own_section(WORD index) {
    return IMAGE_FIRST_SECTION(own_headers())[index];
}
}  // namespace

TEST(IsRangeInOneSection, TakesRangesInsideOneSectionOnly) {
    const IMAGE_SECTION_HEADER& first = own_section(0);
    const IMAGE_SECTION_HEADER& second = own_section(1);
    ASSERT_GE(own_headers()->FileHeader.NumberOfSections, 2);
    // The case across two sections subtracts first_end from the second section's address; if the
    // sections overlapped, that unsigned difference would wrap and the case would test something
    // else.
    ASSERT_GE(second.VirtualAddress, first.VirtualAddress + first.Misc.VirtualSize);
    const WORD last_index = static_cast<WORD>(own_headers()->FileHeader.NumberOfSections - 1);
    const IMAGE_SECTION_HEADER& last = own_section(last_index);
    const uint64_t image_size = own_headers()->OptionalHeader.SizeOfImage;
    const uint64_t first_end = first.VirtualAddress + first.Misc.VirtualSize;
    const uint64_t last_end = last.VirtualAddress + last.Misc.VirtualSize;
    struct Case { const char* what; uint64_t rva; uint64_t length; bool inside; };
    // Two cases need their sums followed. Across two sections: with first_end 0x1F00 and the
    // second section at 0x2000, the range starts at 0x1EF8 and is 0x110 long, so it ends at
    // 0x2008, 8 bytes into the second section. Wrapping: RVA plus length is 2^64 + 1, which a
    // 64-bit sum cuts to 1, so a check that only compared that sum with the section's end would
    // accept the range.
    const Case cases[] = {
        {"a whole section", first.VirtualAddress, first.Misc.VirtualSize, true},
        {"one byte at a section's start", second.VirtualAddress, 1, true},
        {"the last byte of a section", first_end - 1, 1, true},
        {"the last section to its end", last.VirtualAddress, last.Misc.VirtualSize, true},
        {"one byte more than a section", first.VirtualAddress, first.Misc.VirtualSize + 1, false},
        {"across two sections", first_end - 8, second.VirtualAddress - first_end + 16, false},
        {"the headers", 0, 64, false},
        {"an RVA at the image's end", image_size, 1, false},
        {"an RVA past the image", image_size + 4096, 16, false},
        {"an RVA far past the image", uint64_t{1} << 40, 16, false},
        {"RVA and length wrapping", first.VirtualAddress, ~uint64_t{0} - first.VirtualAddress + 2,
         false},
        {"a length of 2^64 - 1", first.VirtualAddress, ~uint64_t{0}, false},
        {"a length past the image's end", last.VirtualAddress, image_size - last.VirtualAddress + 1,
         false},
        {"the RVA 2^64 - 1", ~uint64_t{0}, 1, false},
        {"past the last section", last_end, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.inside, is_range_in_one_section(own_image(), c.rva, c.length));
    }
}

// This program's descriptor is unpatched, as in a bare stub: no payload at all.
TEST(SetPayloadFromDescriptor, UnpatchedDescriptorGivesNoPayload) {
    // Both fields start with values other than the expected ones, so the test passes only if the
    // call itself clears them.
    launcher_state.payload_cursor = own_image();
    launcher_state.payload_length = 99;
    set_payload_from_descriptor();
    EXPECT_EQ(nullptr, launcher_state.payload_cursor);
    EXPECT_EQ(0u, launcher_state.payload_length);
    // Confirms the premise: the descriptor's own length is 0 in this program.
    EXPECT_EQ(0u, own_payload_descriptor()->payload_length);
}
