// Finding and reading a file that travelled in the bundle beside the main module.
#include "bundle_file.h"

#include <windows.h>

std::wstring module_folder(const wchar_t* module_path) {
    std::wstring path = module_path;
    size_t separator = path.find_last_of(L'\\');
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

std::optional<std::string> read_whole_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER size = {};
    std::optional<std::string> contents;
    // A data file of the sample is small; anything past 2 GiB is not read at all.
    if (GetFileSizeEx(file, &size) && size.QuadPart < 0x7FFFFFFF) {
        std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
        DWORD read = 0;
        if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
            read == bytes.size())
            contents = std::move(bytes);
    }
    CloseHandle(file);
    return contents;
}
