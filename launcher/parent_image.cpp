// The image comparison behind instance detection: headers and payload descriptor, read
// from the other process with ReadProcessMemory.
#include "launcher/parent_image.h"

#include <cstring>

#include <winternl.h>

#include "payload/payload_descriptor.h"

// Declared without a bound: the linker places it at the image's first byte, headers follow.
extern "C" const unsigned char __ImageBase[];

namespace {
// The headers of the launcher's image fit one page: the stub is linked with a file
// alignment of 4096. Larger headers are compared as far as this.
constexpr size_t HEADER_COMPARE_BYTES = 4096;
// Where the optional header's ImageBase lies behind the PE signature and the file header.
constexpr size_t IMAGE_BASE_FIELD_OFFSET =
    sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) + offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase);

// Where the image base lies in a 64-bit process environment block (PEB.ImageBaseAddress).
constexpr size_t PEB_IMAGE_BASE_OFFSET = 0x10;

bool read_exactly(HANDLE process, const unsigned char* address, void* buffer, size_t bytes) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, buffer, bytes, &read) && read == bytes;
}

// The executable's load address, as the process's environment block records it: the
// address the first module of its list gives too, found with one read of the other
// process instead of a walk of its module list (under Wine each read of another process
// is a round trip through the server). ntdll is in every process from its start.
bool find_image_base(HANDLE process, const unsigned char** image_base) {
    using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG,
                                                     ULONG*);
    auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG length = 0;
    if (query == nullptr ||
        query(process, ProcessBasicInformation, &basic, sizeof basic, &length) < 0 ||
        basic.PebBaseAddress == nullptr)
        return false;
    const unsigned char* environment_block =
        reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
    return read_exactly(process, environment_block + PEB_IMAGE_BASE_OFFSET, image_base,
                        sizeof *image_base) &&
           *image_base != nullptr;
}

size_t own_new_header_offset() {
    return static_cast<size_t>(reinterpret_cast<const IMAGE_DOS_HEADER*>(__ImageBase)->e_lfanew);
}

size_t own_header_bytes() {
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(__ImageBase + own_new_header_offset());
    size_t bytes = nt->OptionalHeader.SizeOfHeaders;
    return bytes < HEADER_COMPARE_BYTES ? bytes : HEADER_COMPARE_BYTES;
}

// A loader that maps the image at another address than its preferred one may write that
// address into the mapped headers' ImageBase, so two processes of one file can differ
// there: the field, found through this image's own headers, is left out of the
// comparison (where the other's headers place it elsewhere, the rest differs anyway).
void clear_image_base_field(unsigned char* headers, size_t bytes) {
    size_t field = own_new_header_offset() + IMAGE_BASE_FIELD_OFFSET;
    if (field + sizeof(ULONGLONG) <= bytes)
        memset(headers + field, 0, sizeof(ULONGLONG));
}

bool has_same_headers(HANDLE process, const unsigned char* image_base) {
    size_t bytes = own_header_bytes();
    unsigned char own[HEADER_COMPARE_BYTES];
    unsigned char other[HEADER_COMPARE_BYTES];
    if (!read_exactly(process, image_base, other, bytes))
        return false;
    memcpy(own, __ImageBase, bytes);
    clear_image_base_field(own, bytes);
    clear_image_base_field(other, bytes);
    return memcmp(own, other, bytes) == 0;
}

// The descriptor lies at the same offset in both once the headers are equal.
bool has_same_descriptor(HANDLE process, const unsigned char* image_base) {
    const PayloadDescriptor* own = own_payload_descriptor();
    size_t offset = static_cast<size_t>(reinterpret_cast<const unsigned char*>(own) - __ImageBase);
    PayloadDescriptor other;
    return read_exactly(process, image_base + offset, &other, sizeof other) &&
           memcmp(own, &other, sizeof other) == 0;
}
}  // namespace

bool runs_same_image(HANDLE process) {
    const unsigned char* image_base = nullptr;
    return find_image_base(process, &image_base) && has_same_headers(process, image_base) &&
           has_same_descriptor(process, image_base);
}
