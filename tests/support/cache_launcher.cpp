// Cache-mode launchers made by patching a packed image's descriptor.
#include "cache_launcher.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "file_tree.h"
#include "format/payload_descriptor_layout.h"
#include "packed_launcher.h"

namespace {
// Has an ordinary image packed first, then patches the flags, payload id and spec of its
// descriptor inside the finished file. The descriptor is found by searching the image's bytes for
// PAYLOAD_MARKER, and the field offsets count from the marker's first byte. The other functions
// give a test its values to compare: the id read back from an image, the directory name for an id,
// file stamps of a tree and the files that a list of entries should unpack to.
template <typename Value>
void put_value(std::string& image, size_t offset, Value value) {
    // Copied as bytes because offset need not be aligned for Value; the caller keeps offset +
    // sizeof value within image.
    memcpy(&image[offset], &value, sizeof value);
}

// Recurses with root fixed and relative growing, so keys look like sub\file.txt. Directories add
// no entry of their own, so an empty one leaves no trace in stamps.
void add_stamps(const std::wstring& root, const std::wstring& relative,
                std::map<std::wstring, FileStamp>& stamps) {
    WIN32_FIND_DATAW found;
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            add_stamps(root, path, stamps);
            continue;
        }
        auto join = [](FILETIME time) {
            return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 0x100000005.
        stamps[path] = {(static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                        join(found.ftCreationTime), join(found.ftLastWriteTime)};
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The packed image at path set to cache mode with payload_id and spec.
void set_cache_mode(const std::wstring& path, uint64_t payload_id, const std::wstring& spec) {
    std::string image = read_file(path);
    std::string marker(reinterpret_cast<const char*>(PAYLOAD_MARKER), PAYLOAD_MARKER_BYTES);
    size_t at = image.find(marker);
    // A second marker would leave it open which match is the descriptor, so exactly one is
    // accepted. The spec must be shorter than the field, which leaves room for at least one
    // terminating zero unit.
    if (at == std::string::npos || image.find(marker, at + 1) != std::string::npos ||
        spec.size() >= TARGET_SPEC_CAPACITY_UNITS)
        throw std::runtime_error("no single descriptor of the form with launch settings");
    uint32_t flags = 0;
    memcpy(&flags, &image[at + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET], sizeof flags);
    // Or-ing keeps the flags that packing already set.
    put_value(image, at + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET, flags | LAUNCH_FLAG_CACHE_MODE);
    put_value(image, at + PAYLOAD_DESCRIPTOR_ID_OFFSET, payload_id);
    // Fills the whole field, two bytes a unit, so nothing of an earlier spec remains: "ab" goes to
    // bytes 0 to 3 and zeros follow.
    for (size_t i = 0; i < TARGET_SPEC_CAPACITY_UNITS; ++i)
        put_value(image, at + PAYLOAD_DESCRIPTOR_SPEC_OFFSET + 2 * i,
                  static_cast<uint16_t>(i < spec.size() ? spec[i] : 0));
    write_file(path, image);
}
}  // namespace

void write_cache_launcher(const std::wstring& path, const std::vector<MemoryEntry>& entries,
                          uint64_t payload_id, const std::wstring& spec,
                          const std::wstring& stub) {
    write_packed_launcher(path, entries, {}, stub);
    set_cache_mode(path, payload_id, spec);
}

void write_cache_launcher_in_frames(const std::wstring& path,
                                    const std::vector<MemoryEntry>& entries, size_t frame_bytes,
                                    uint64_t payload_id, const std::wstring& spec) {
    write_packed_launcher_in_frames(path, entries, frame_bytes);
    set_cache_mode(path, payload_id, spec);
}

uint64_t packed_payload_id(const std::wstring& path) {
    std::string image = read_file(path);
    std::string marker(reinterpret_cast<const char*>(PAYLOAD_MARKER), PAYLOAD_MARKER_BYTES);
    size_t at = image.find(marker);
    uint64_t id = 0;
    // Without a marker, or with the id field reaching past the end of the image, id stays 0.
    if (at != std::string::npos && at + PAYLOAD_DESCRIPTOR_ID_OFFSET + sizeof id <= image.size())
        memcpy(&id, &image[at + PAYLOAD_DESCRIPTOR_ID_OFFSET], sizeof id);
    return id;
}

std::wstring cache_name(uint64_t payload_id) {
    // Sixteen digits and the NUL; 0x2a becomes 000000000000002a.
    wchar_t name[17];
    swprintf(name, 17, L"%016llx", static_cast<unsigned long long>(payload_id));
    return name;
}

std::map<std::wstring, FileStamp> file_stamps(const std::wstring& root) {
    std::map<std::wstring, FileStamp> stamps;
    add_stamps(root, L"", stamps);
    return stamps;
}

std::map<std::wstring, std::string> expected_tree(const std::vector<MemoryEntry>& entries) {
    std::map<std::wstring, std::string> tree;
    for (const MemoryEntry& entry : entries)
        tree[std::wstring(entry.name.begin(), entry.name.end())] = std::string(entry.bytes.begin(),
                                                                               entry.bytes.end());
    return tree;
}
