// Finding and reading a file that travelled in the bundle beside the main module.
#pragma once

#include <optional>
#include <string>

// The folder of the main module: module_path up to its last backslash, without it.
std::wstring module_folder(const wchar_t* module_path);

// The whole contents of the file at path, or nothing when it can't be opened or read.
std::optional<std::string> read_whole_file(const std::wstring& path);
