// Rebuilds the stub's resource section in place. Only the base relocation section may
// follow it: nothing in the image refers to that section but its data directory, so it
// can move, while any other section could be addressed from code.
#include "pack/resources/resource_placement.h"

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_section.h"

// Swaps a launcher stub's resource section for one built from a new list and can change its
// subsystem. replace_stub_resources first refuses stubs whose layout doesn't allow the swap, then
// copies what lies in front of the section, appends the new section and puts the sections behind
// it back at new places. Header bytes and the PeLayout are changed side by side, so that the
// layout goes on describing the image, also for a later set_image_subsystem.
static constexpr const char* RELOCATION_SECTION_NAME = ".reloc";
static constexpr size_t DIRECTORY_COUNT_LIMIT = 16;

[[noreturn]] static void refuse(const std::string& reason) {
    throw PackError("the stub's resources can't be replaced: " + reason);
}

static size_t resource_section_index(const PeLayout& layout) {
    DataDirectory resources = layout.directory(RESOURCE_DIRECTORY_INDEX);
    if (resources.rva == 0)
        refuse("it has no resource section");
    // Found by address, not by name. The directory has to be at the very start of the section
    // because the section is replaced as a whole, and anything in front of the directory would be
    // lost.
    for (size_t index = 0; index < layout.sections.size(); ++index)
        if (layout.sections[index].virtual_address == resources.rva)
            return index;
    refuse("its resource directory does not start a section of its own");
}

// Everything behind the resource section must be .reloc, and no directory but the
// resource and relocation ones may point at or behind the resource section.
static void check_movable_tail(const PeLayout& layout, size_t resource_index) {
    const PeSection& resource = layout.sections[resource_index];
    for (size_t index = resource_index + 1; index < layout.sections.size(); ++index)
        if (layout.sections[index].name != RELOCATION_SECTION_NAME)
            refuse("section '" + layout.sections[index].name + "' follows it, and only .reloc can be moved");
    for (size_t index = 0; index < std::min<size_t>(layout.directory_count, DIRECTORY_COUNT_LIMIT); ++index) {
        // The resource directory is rebuilt and the relocation directory is moved with its
        // section. The security directory is passed over because the PE format stores a file
        // offset there, not an RVA, so comparing it with an address would mean nothing.
        if (index == RESOURCE_DIRECTORY_INDEX || index == BASE_RELOCATION_DIRECTORY_INDEX ||
            index == SECURITY_DIRECTORY_INDEX)
            continue;
        DataDirectory directory = layout.directory(index);
        if (directory.rva != 0 && directory.rva >= resource.virtual_address)
            refuse("data directory " + std::to_string(index) + " lies in or behind it");
    }
    // The image is cut at the resource section's file offset, so data of an earlier section
    // reaching past that point would be lost. Ending exactly there is fine; the sum is made in 64
    // bits so that it can't wrap.
    for (size_t index = 0; index < resource_index; ++index) {
        const PeSection& before = layout.sections[index];
        if (before.raw_size > 0 && uint64_t{before.raw_offset} + before.raw_size > resource.raw_offset)
            refuse("section '" + before.name + "' has its data behind it in the file");
    }
}

static void write_section_place(unsigned char* header, uint32_t virtual_address, uint32_t raw_offset) {
    write_u32(header + SECTION_VIRTUAL_ADDRESS_OFFSET, virtual_address);
    write_u32(header + SECTION_RAW_OFFSET_OFFSET, raw_offset);
}

std::vector<unsigned char> replace_stub_resources(const std::vector<unsigned char>& stub,
                                                  PeLayout& layout,
                                                  const std::vector<Resource>& resources,
                                                  size_t& changed_from) {
    // Only headers and section data are carried over below. Appended bytes would be dropped, and a
    // symbol table's file offset would no longer be right once sections move.
    if (stub.size() != layout.mapped_file_end() || layout.symbol_table_offset != 0)
        throw PackError("the stub has data appended behind its last section (an overlay); "
                        "use the launcher stub as it was built");
    size_t resource_index = resource_section_index(layout);
    check_movable_tail(layout, resource_index);
    PeSection& resource = layout.sections[resource_index];
    // Built for the address the section already has, since its data entries hold RVAs.
    std::vector<unsigned char> section = build_resource_section(resources, resource.virtual_address);
    uint64_t raw_size = align_up(section.size(), layout.file_alignment);
    // Kept because raw_size is overwritten below, while the sum of initialized data still needs
    // the old value.
    uint32_t old_raw_size = resource.raw_size;
    changed_from = resource.raw_offset;

    std::vector<unsigned char> image(stub.begin(), stub.begin() + resource.raw_offset);
    image.insert(image.end(), section.begin(), section.end());
    // Fills up to the file alignment with zeros: with an alignment of 512, a section of 1000 bytes
    // takes 1024 in the file, while its virtual size stays 1000.
    image.resize(resource.raw_offset + raw_size, 0);
    // Points into image, so it may be used only until the loop below inserts more bytes, which can
    // move the buffer. The loop works out its own pointers after each insert for that reason.
    unsigned char* header = image.data() + layout.section_table_offset + resource_index * SECTION_HEADER_BYTES;
    write_u32(header + SECTION_VIRTUAL_SIZE_OFFSET, section.size());
    write_u32(header + SECTION_RAW_SIZE_OFFSET, raw_size);
    // The size is the second half of the directory's 8 bytes; the RVA in the first half stays as
    // it is.
    write_u32(image.data() + layout.directory_offset(RESOURCE_DIRECTORY_INDEX) + 4, section.size());
    resource.virtual_size = static_cast<uint32_t>(section.size());
    resource.raw_size = static_cast<uint32_t>(raw_size);
    layout.directories[RESOURCE_DIRECTORY_INDEX].size = static_cast<uint32_t>(section.size());

    DataDirectory relocations = layout.directory(BASE_RELOCATION_DIRECTORY_INDEX);
    // The first free address behind the new section: from 0x5000 with 1000 bytes and an alignment
    // of 0x1000 it is 0x6000.
    uint64_t next_rva = align_up(uint64_t{resource.virtual_address} + section.size(), layout.section_alignment);
    for (size_t index = resource_index + 1; index < layout.sections.size(); ++index) {
        PeSection& moved = layout.sections[index];
        uint64_t raw_offset = image.size();
        image.insert(image.end(), stub.begin() + moved.raw_offset,
                     stub.begin() + moved.raw_offset + moved.raw_size);
        write_section_place(image.data() + layout.section_table_offset + index * SECTION_HEADER_BYTES,
                            static_cast<uint32_t>(next_rva), static_cast<uint32_t>(raw_offset));
        // Compares with the section's old address, so moved.virtual_address may be changed only
        // afterwards. The directory keeps its distance from the section's start: 0x10 into the old
        // section becomes next_rva + 0x10.
        if (relocations.rva >= moved.virtual_address && relocations.rva < moved.virtual_address + moved.virtual_size) {
            uint32_t moved_rva = static_cast<uint32_t>(next_rva + (relocations.rva - moved.virtual_address));
            write_u32(image.data() + layout.directory_offset(BASE_RELOCATION_DIRECTORY_INDEX), moved_rva);
            if (BASE_RELOCATION_DIRECTORY_INDEX < layout.directories.size())
                layout.directories[BASE_RELOCATION_DIRECTORY_INDEX].rva = moved_rva;
        }
        moved.virtual_address = static_cast<uint32_t>(next_rva);
        moved.raw_offset = static_cast<uint32_t>(raw_offset);
        next_rva = align_up(next_rva + moved.virtual_size, layout.section_alignment);
    }
    unsigned char* optional = image.data() + layout.optional_offset;
    // next_rva is by now the aligned end of the last section, which is what the image size has to
    // be; with nothing behind the resources it is still the value from before the loop.
    layout.image_size = static_cast<uint32_t>(next_rva);
    // Exchanges the old share for the new: 0x3000 in all, with 0x400 replaced by 0x600, gives
    // 0x3200.
    layout.initialized_data_size = layout.initialized_data_size - old_raw_size + static_cast<uint32_t>(raw_size);
    layout.checksum = 0;
    write_u32(optional + OPTIONAL_IMAGE_SIZE_OFFSET, layout.image_size);
    write_u32(optional + OPTIONAL_INITIALIZED_DATA_OFFSET, layout.initialized_data_size);
    write_u32(optional + OPTIONAL_CHECKSUM_OFFSET, 0);
    return image;
}

std::vector<unsigned char> replace_stub_resources(const std::vector<unsigned char>& stub,
                                                  const PeLayout& layout,
                                                  const std::vector<Resource>& resources) {
    // Works on a copy, so the caller's layout keeps describing the old stub and doesn't fit the
    // image returned.
    PeLayout rebuilt = layout;
    size_t changed_from = 0;
    return replace_stub_resources(stub, rebuilt, resources, changed_from);
}

void set_image_subsystem(std::vector<unsigned char>& image, PeLayout& layout, uint16_t subsystem) {
    write_u16(image.data() + layout.optional_offset + OPTIONAL_SUBSYSTEM_OFFSET, subsystem);
    layout.subsystem = subsystem;
}
