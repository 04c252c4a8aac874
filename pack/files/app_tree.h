// Gathers the files of an application folder in the order the payload lists them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TreeFile {
    std::u16string name;          // entry name, components joined by backslashes
    std::filesystem::path source; // the file to read (a link's target for a link)
    uint64_t size;
};

// The main module first, then every other file sorted by entry name in code-unit order.
// Follows a symbolic link only when it ends at a regular file inside app_dir; any other
// link, and anything that is neither a folder nor a regular file, is refused. Throws
// PackError naming the file for every refusal: a missing, non-regular or outside main
// module, an invalid name, two names equal but for letter case, an unreadable folder.
std::vector<TreeFile> gather_app_tree(const std::filesystem::path& app_dir,
                                      const std::filesystem::path& main_relative);
