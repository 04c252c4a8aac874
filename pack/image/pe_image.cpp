// Reads PE32+ headers with every offset checked against the bytes at hand.
#include "pack/image/pe_image.h"

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"

// Turns the header bytes of a PE32+ x86-64 image into a PeLayout and answers questions about it.
// read_pe_layout follows the DOS header's pointer to the PE signature, then goes on to the COFF
// header, the optional header and the section table. It calls need ahead of these reads, so the
// helpers it hands the image to do no bounds checks of their own. Raw offsets and sizes of
// sections are copied as the headers state them and may lie beyond the bytes at hand. A header
// that fails a check ends in a PackError from fail_not_pe.
static constexpr unsigned char DOS_SIGNATURE[2] = {'M', 'Z'};
static constexpr unsigned char PE_SIGNATURE[PE_SIGNATURE_BYTES] = {'P', 'E', 0, 0};
// A header of this length holds every fixed field read here; the last of them, the directory
// count, ends at 108 + 4 = 112.
static constexpr size_t MIN_OPTIONAL_HEADER_BYTES = OPTIONAL_DIRECTORIES_OFFSET;

[[noreturn]] static void fail_not_pe(const std::string& reason) {
    throw PackError("not a PE32+ x86-64 image: " + reason);
}

// end is the offset just past the last byte wanted, so an end equal to size passes.
static void need(size_t end, size_t size, const char* what) {
    if (end > size)
        fail_not_pe(std::string("the file ends inside ") + what);
}

// A power of two has a single bit set, which value - 1 clears: 0x1000 & 0xFFF is 0. Zero would
// pass that mask test too, so it is refused separately.
static bool is_power_of_two(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Works by integer division, so alignment must not be 0. A multiple stays as it is, and
// align_up(0x201, 0x200) is 0x400 / 0x200 * 0x200 = 0x400.
uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

uint64_t PeLayout::mapped_file_end() const {
    uint64_t end = headers_size;
    // Sections may come in any order, so each one is compared. Those without raw data are skipped,
    // or their raw_offset could push the end out. The sums are made in 64 bits, where two 32-bit
    // values can't overflow.
    for (const PeSection& section : sections)
        if (section.raw_size > 0)
            end = std::max<uint64_t>(end, uint64_t{section.raw_offset} + section.raw_size);
    return end;
}

static PeSection read_section(const unsigned char* header) {
    PeSection section{};
    const char* name = reinterpret_cast<const char*>(header);
    // A name that fills all eight bytes has no NUL; std::find then gives the end of the field.
    section.name.assign(name, std::find(name, name + SECTION_NAME_BYTES, '\0'));
    section.virtual_size = read_u32(header + SECTION_VIRTUAL_SIZE_OFFSET);
    section.virtual_address = read_u32(header + SECTION_VIRTUAL_ADDRESS_OFFSET);
    section.raw_size = read_u32(header + SECTION_RAW_SIZE_OFFSET);
    section.raw_offset = read_u32(header + SECTION_RAW_OFFSET_OFFSET);
    section.characteristics = read_u32(header + SECTION_CHARACTERISTICS_OFFSET);
    return section;
}

static void read_optional_header(const unsigned char* image, PeLayout& layout) {
    const unsigned char* optional = image + layout.optional_offset;
    if (read_u16(optional + OPTIONAL_MAGIC_OFFSET) != OPTIONAL_MAGIC_PE32_PLUS)
        fail_not_pe("the optional header is not PE32+");
    layout.initialized_data_size = read_u32(optional + OPTIONAL_INITIALIZED_DATA_OFFSET);
    layout.image_base = read_u64(optional + OPTIONAL_IMAGE_BASE_OFFSET);
    layout.section_alignment = read_u32(optional + OPTIONAL_SECTION_ALIGNMENT_OFFSET);
    layout.file_alignment = read_u32(optional + OPTIONAL_FILE_ALIGNMENT_OFFSET);
    layout.image_size = read_u32(optional + OPTIONAL_IMAGE_SIZE_OFFSET);
    layout.headers_size = read_u32(optional + OPTIONAL_HEADERS_SIZE_OFFSET);
    layout.checksum = read_u32(optional + OPTIONAL_CHECKSUM_OFFSET);
    layout.subsystem = read_u16(optional + OPTIONAL_SUBSYSTEM_OFFSET);
    // This also rules out zero, so align_up can divide by either alignment.
    if (!is_power_of_two(layout.section_alignment) || !is_power_of_two(layout.file_alignment) ||
        layout.file_alignment > layout.section_alignment)
        fail_not_pe("the section and file alignments are not valid");
}

static void read_security_directory(const unsigned char* image, size_t optional_size, PeLayout& layout) {
    const unsigned char* optional = image + layout.optional_offset;
    uint32_t directory_count = read_u32(optional + OPTIONAL_DIRECTORY_COUNT_OFFSET);
    // The subtraction can't wrap, because read_pe_layout has refused an optional header under 112
    // bytes. One of 240 bytes has room for (240 - 112) / 8 = 16 directories, however many its
    // count claims.
    size_t fitting = (optional_size - OPTIONAL_DIRECTORIES_OFFSET) / DATA_DIRECTORY_BYTES;
    layout.directory_count = static_cast<uint32_t>(std::min<size_t>(directory_count, fitting));
    size_t security_at = OPTIONAL_DIRECTORIES_OFFSET + SECURITY_DIRECTORY_INDEX * DATA_DIRECTORY_BYTES;
    // Without this directory, security_offset and security_size keep the zeros that PeLayout{}
    // gave them.
    if (directory_count <= SECURITY_DIRECTORY_INDEX || security_at + DATA_DIRECTORY_BYTES > optional_size)
        return;
    layout.security_offset = read_u32(optional + security_at);
    layout.security_size = read_u32(optional + security_at + 4);
}

PeLayout read_pe_layout(const unsigned char* image, size_t size) {
    PeLayout layout{};
    need(DOS_NEW_HEADER_POINTER_OFFSET + 4, size, "the DOS header");
    if (!std::equal(DOS_SIGNATURE, DOS_SIGNATURE + 2, image))
        fail_not_pe("no MZ signature");
    size_t signature_at = read_u32(image + DOS_NEW_HEADER_POINTER_OFFSET);
    need(signature_at + PE_SIGNATURE_BYTES + COFF_HEADER_BYTES, size, "the COFF header");
    if (!std::equal(PE_SIGNATURE, PE_SIGNATURE + PE_SIGNATURE_BYTES, image + signature_at))
        fail_not_pe("no PE signature");
    layout.coff_offset = signature_at + PE_SIGNATURE_BYTES;
    const unsigned char* coff = image + layout.coff_offset;
    if (read_u16(coff + COFF_MACHINE_OFFSET) != MACHINE_X86_64)
        fail_not_pe("the machine is not x86-64");
    size_t section_count = read_u16(coff + COFF_SECTION_COUNT_OFFSET);
    size_t optional_size = read_u16(coff + COFF_OPTIONAL_HEADER_SIZE_OFFSET);
    layout.symbol_table_offset = read_u32(coff + COFF_SYMBOL_TABLE_OFFSET);
    if (optional_size < MIN_OPTIONAL_HEADER_BYTES)
        fail_not_pe("the optional header is too short");
    layout.optional_offset = layout.coff_offset + COFF_HEADER_BYTES;
    layout.section_table_offset = layout.optional_offset + optional_size;
    // The optional header lies just before the section table, so this one check covers both. It
    // has to stay ahead of the reads below.
    need(layout.section_table_offset + section_count * SECTION_HEADER_BYTES, size, "the section table");
    read_optional_header(image, layout);
    read_security_directory(image, optional_size, layout);
    for (size_t i = 0; i < layout.directory_count; ++i)
        layout.directories.push_back(read_data_directory(image, layout, i));
    for (size_t i = 0; i < section_count; ++i)
        layout.sections.push_back(read_section(image + layout.section_table_offset + i * SECTION_HEADER_BYTES));
    return layout;
}

DataDirectory read_data_directory(const unsigned char* image, const PeLayout& layout, size_t index) {
    if (index >= layout.directory_count)
        return DataDirectory{0, 0};
    const unsigned char* entry = image + layout.directory_offset(index);
    return DataDirectory{read_u32(entry), read_u32(entry + 4)};
}

std::optional<uint64_t> file_offset_of_rva(const PeLayout& layout, uint32_t rva, uint32_t count) {
    for (const PeSection& section : layout.sections) {
        uint64_t start = section.virtual_address;
        // The limit is raw_size, not virtual_size, because bytes that exist only in memory have no
        // file offset. With virtual_address 0x2000, raw_size 0x200 and raw_offset 0x600, 0x10
        // bytes at rva 0x21F0 give 0x7F0, while 0x11 bytes there run past the section's end and
        // give nothing.
        if (rva < start || uint64_t{rva} + count > start + section.raw_size)
            continue;
        return uint64_t{section.raw_offset} + (rva - start);
    }
    return std::nullopt;
}
