// The parts of a PE32+ image's headers that the packer reads and rewrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr size_t DOS_NEW_HEADER_POINTER_OFFSET = 0x3C;
constexpr size_t PE_SIGNATURE_BYTES = 4;
constexpr size_t COFF_HEADER_BYTES = 20;
constexpr size_t COFF_MACHINE_OFFSET = 0;
constexpr size_t COFF_SECTION_COUNT_OFFSET = 2;
constexpr size_t COFF_SYMBOL_TABLE_OFFSET = 8;
constexpr size_t COFF_OPTIONAL_HEADER_SIZE_OFFSET = 16;
constexpr uint16_t MACHINE_X86_64 = 0x8664;
constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20B;

// Offsets from the optional header's start, PE32+ form.
constexpr size_t OPTIONAL_MAGIC_OFFSET = 0;
constexpr size_t OPTIONAL_INITIALIZED_DATA_OFFSET = 8;
constexpr size_t OPTIONAL_IMAGE_BASE_OFFSET = 24;
constexpr size_t OPTIONAL_SECTION_ALIGNMENT_OFFSET = 32;
constexpr size_t OPTIONAL_FILE_ALIGNMENT_OFFSET = 36;
constexpr size_t OPTIONAL_IMAGE_SIZE_OFFSET = 56;
constexpr size_t OPTIONAL_HEADERS_SIZE_OFFSET = 60;
constexpr size_t OPTIONAL_CHECKSUM_OFFSET = 64;
constexpr size_t OPTIONAL_DIRECTORY_COUNT_OFFSET = 108;
constexpr size_t OPTIONAL_DIRECTORIES_OFFSET = 112;
constexpr size_t DATA_DIRECTORY_BYTES = 8;
constexpr size_t RESOURCE_DIRECTORY_INDEX = 2;
constexpr size_t SECURITY_DIRECTORY_INDEX = 4;
constexpr size_t BASE_RELOCATION_DIRECTORY_INDEX = 5;
constexpr size_t OPTIONAL_SUBSYSTEM_OFFSET = 68;
constexpr uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
constexpr uint16_t SUBSYSTEM_WINDOWS_CONSOLE = 3;

constexpr size_t SECTION_HEADER_BYTES = 40;
constexpr size_t SECTION_NAME_BYTES = 8;
constexpr size_t SECTION_VIRTUAL_SIZE_OFFSET = 8;
constexpr size_t SECTION_VIRTUAL_ADDRESS_OFFSET = 12;
constexpr size_t SECTION_RAW_SIZE_OFFSET = 16;
constexpr size_t SECTION_RAW_OFFSET_OFFSET = 20;
constexpr size_t SECTION_CHARACTERISTICS_OFFSET = 36;
constexpr uint32_t SECTION_INITIALIZED_DATA_READ = 0x40000040;

struct DataDirectory {
    uint32_t rva;
    uint32_t size;
};

struct PeSection {
    std::string name;  // up to eight bytes, without the padding NULs
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
    uint32_t characteristics;
};

struct PeLayout {
    size_t coff_offset;
    size_t optional_offset;
    size_t section_table_offset;
    uint64_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint32_t image_size;
    uint32_t headers_size;
    uint32_t checksum;
    uint32_t initialized_data_size;
    uint32_t symbol_table_offset;
    uint32_t security_offset;  // a file offset, unlike the other directories
    uint32_t security_size;
    uint32_t directory_count;  // the data directories that the optional header holds
    uint16_t subsystem;
    std::vector<PeSection> sections;
    std::vector<DataDirectory> directories;  // the directory_count that the header holds

    size_t checksum_offset() const { return optional_offset + OPTIONAL_CHECKSUM_OFFSET; }
    size_t directory_offset(size_t index) const {
        return optional_offset + OPTIONAL_DIRECTORIES_OFFSET + index * DATA_DIRECTORY_BYTES;
    }
    // Data directory index; zeros when the optional header holds fewer directories.
    DataDirectory directory(size_t index) const {
        return index < directories.size() ? directories[index] : DataDirectory{0, 0};
    }
    // The end of the headers or of the last section's raw data, whichever is further.
    uint64_t mapped_file_end() const;
};

// The layout of the PE32+ x86-64 image whose first size bytes are at image (the headers
// suffice; section data is not read). Throws PackError when it is not such an image.
PeLayout read_pe_layout(const unsigned char* image, size_t size);

// Data directory index of the image whose headers layout describes; zeros when the
// optional header holds fewer directories.
DataDirectory read_data_directory(const unsigned char* image, const PeLayout& layout, size_t index);

// The file offset of count bytes at rva inside one section's raw data; nothing when
// they are not all there.
std::optional<uint64_t> file_offset_of_rva(const PeLayout& layout, uint32_t rva, uint32_t count);

uint64_t align_up(uint64_t value, uint64_t alignment);
