// Launchers in cache mode for tests: a packed image whose payload descriptor is set to
// cache mode with a payload id and a target-directory spec, as the packer sets them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pack/bundle/entry_list_writer.h"
#include "packed_launcher.h"

// Packs entries (main module first) into path, on this build's stub or the one at stub,
// and sets the descriptor's cache flag, id and spec (UTF-16, at most 511 units).
void write_cache_launcher(const std::wstring& path, const std::vector<MemoryEntry>& entries,
                          uint64_t payload_id, const std::wstring& spec,
                          const std::wstring& stub = stub_path());

// The same with the entry list in frames of frame_bytes of content each, as a large
// bundle's, which a parent decodes on worker threads.
void write_cache_launcher_in_frames(const std::wstring& path,
                                    const std::vector<MemoryEntry>& entries, size_t frame_bytes,
                                    uint64_t payload_id, const std::wstring& spec);

// The payload id in the descriptor of the packed image at path; 0 when it has none.
uint64_t packed_payload_id(const std::wstring& path);

// The cache directory's name for an id: 16 lower-case hexadecimal digits.
std::wstring cache_name(uint64_t payload_id);

// Every file below root with its size, creation and last write times, by relative path.
struct FileStamp {
    uint64_t size;
    uint64_t created;
    uint64_t written;
    bool operator==(const FileStamp& other) const {
        return size == other.size && created == other.created && written == other.written;
    }
};
std::map<std::wstring, FileStamp> file_stamps(const std::wstring& root);

// The entries as the files they unpack to: relative path and bytes.
std::map<std::wstring, std::string> expected_tree(const std::vector<MemoryEntry>& entries);
