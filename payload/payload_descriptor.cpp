// The descriptor that the packer patches, and its one reader.
#include "payload/payload_descriptor.h"

#include <windows.h>

#include "base/launcher_state.h"

// Declared without a bound: the linker places it at the image's first byte, headers follow.
extern "C" const unsigned char __ImageBase[];

namespace {
constexpr PayloadDescriptor unpatched_descriptor() {
    PayloadDescriptor descriptor{};
    for (size_t i = 0; i < PAYLOAD_MARKER_BYTES; ++i)
        descriptor.marker[i] = PAYLOAD_MARKER[i];
    return descriptor;
}

// A section's extent in memory: its virtual size, or its raw size where a linker left
// the virtual size 0.
uint64_t section_extent(const IMAGE_SECTION_HEADER& section) {
    return section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
}
}  // namespace

// Constant-initialised, so it stays in the image's read-only data where the packer finds
// it by its marker.
extern const PayloadDescriptor payload_descriptor;
const PayloadDescriptor payload_descriptor = unpatched_descriptor();

bool is_range_in_one_section(const unsigned char* image_base, uint64_t rva, uint64_t length) {
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image_base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image_base + dos->e_lfanew);
    uint64_t image_size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index) {
        uint64_t start = sections[index].VirtualAddress;
        uint64_t end = start + section_extent(sections[index]);  // both below 2^33
        if (end > image_size)
            end = image_size;
        // Subtracting only what is known to be smaller keeps every step from wrapping.
        if (rva >= start && rva < end && length <= end - rva)
            return true;
    }
    return false;
}

void set_payload_from_descriptor() {
    const volatile PayloadDescriptor* descriptor = &payload_descriptor;
    uint64_t rva = descriptor->payload_rva;
    uint64_t length = descriptor->payload_length;
    const unsigned char* image_base = __ImageBase;
    bool usable = length != 0 && is_range_in_one_section(image_base, rva, length);
    launcher_state.payload_cursor = usable ? image_base + rva : nullptr;
    launcher_state.payload_length = usable ? length : 0;
}

const PayloadDescriptor* own_payload_descriptor() {
    return &payload_descriptor;
}

// The descriptor is constant-initialised: every read goes through a volatile view, or the
// compiler would fold the stub's zeros in and never see what the packer patched.
uint32_t descriptor_launch_flags() {
    const volatile PayloadDescriptor* descriptor = &payload_descriptor;
    return descriptor->launch_flags;
}

uint32_t descriptor_unpacked_kib() {
    const volatile PayloadDescriptor* descriptor = &payload_descriptor;
    return descriptor->unpacked_kib;
}

uint64_t descriptor_payload_id() {
    const volatile PayloadDescriptor* descriptor = &payload_descriptor;
    return descriptor->payload_id;
}

bool copy_descriptor_target_spec(wchar_t* spec) {
    static_assert(sizeof(wchar_t) == sizeof(uint16_t), "the spec is stored as UTF-16 units");
    const volatile PayloadDescriptor* descriptor = &payload_descriptor;
    for (size_t i = 0; i < TARGET_SPEC_CAPACITY_UNITS; ++i) {
        spec[i] = static_cast<wchar_t>(descriptor->target_spec[i]);
        if (spec[i] == L'\0')
            return true;
    }
    spec[0] = L'\0';
    return false;
}
