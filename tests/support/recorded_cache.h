// A completion record for a tree that a test made on disk, handed over entry by entry as a
// fill's unpack hands it: every directory, then every file with its size and digest.
#pragma once

#include <windows.h>

#include <string>

#define XXH_STATIC_LINKING_ONLY
#include <common/xxhash.h>

#include "file_tree.h"
#include "payload/cache_record.h"

inline void hand_over_tree(const std::wstring& root, const std::wstring& relative) {
    for (const auto& [name, is_directory] :
         list_directory(relative.empty() ? root : root + L"\\" + relative)) {
        std::wstring entry = relative.empty() ? name : relative + L"\\" + name;
        if (entry == CACHE_RECORD_NAME)
            continue;
        if (is_directory) {
            record_cache_directory(entry.c_str());
            hand_over_tree(root, entry);
        } else {
            std::string bytes = read_file(root + L"\\" + entry);
            record_cache_file(entry.c_str(), bytes.size(), XXH64(bytes.data(), bytes.size(), 0));
        }
    }
}

// Records the tree below root as filled for payload_id with main_module first.
inline bool record_tree(const std::wstring& root, uint64_t payload_id,
                        const wchar_t* main_module, const wchar_t* folder_spec = L"{TEMP}\\c") {
    begin_cache_record();
    hand_over_tree(root, L"");
    return write_cache_record(root.c_str(), payload_id, main_module, folder_spec);
}
