// Windows: names are the wide path's units, the own path comes from the module, and the
// output replaces an existing file in one step.
#include "pack/files/platform.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"

namespace fs = std::filesystem;

static constexpr DWORD MODULE_PATH_START_UNITS = 1024;
static constexpr DWORD MODULE_PATH_MAX_UNITS = 32768;
static constexpr DWORD ENGLISH_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
static constexpr DWORD SYSTEM_LANGUAGE = 0;  // the system's own choice, where English is missing

std::optional<std::u16string> entry_component_from_host(const fs::path& component) {
    const std::wstring& wide = component.native();
    return std::u16string(wide.begin(), wide.end());
}

std::optional<fs::path> host_component_from_entry(const std::u16string& component) {
    return fs::path(std::wstring(component.begin(), component.end()));
}

fs::path packer_executable_path() {
    for (DWORD capacity = MODULE_PATH_START_UNITS; capacity <= MODULE_PATH_MAX_UNITS; capacity *= 2) {
        std::vector<wchar_t> buffer(capacity);
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
        // A result equal to the capacity means the path was cut short.
        if (length > 0 && length < capacity)
            return fs::path(std::wstring(buffer.data(), length));
        if (length == 0)
            break;
    }
    throw PackError("can't determine the packer's own path");
}

bool is_stderr_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

// The text of code in language; empty when the system has none in it.
static std::u16string message_text(DWORD code, DWORD language) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0,
                                  nullptr);
    if (length == 0 || text == nullptr)
        return u"";
    std::u16string result(text, text + length);
    (void)LocalFree(text);  // the text is copied; nothing to do should the release fail
    while (!result.empty() && (result.back() == u'\r' || result.back() == u'\n' ||
                               result.back() == u' ' || result.back() == u'.'))
        result.pop_back();
    return result;
}

std::string host_error_text(unsigned long code) {
    std::u16string text = message_text(code, ENGLISH_US);
    if (text.empty())
        text = message_text(code, SYSTEM_LANGUAGE);
    std::string number = "(error " + std::to_string(code) + ")";
    return text.empty() ? number : printable_utf8(text) + " " + number;
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DWORD error = GetLastError();
        throw PackError("can't write '" + display_path(to) + "': " + host_error_text(error));
    }
}

// The wide form may hold unpaired surrogates, which a strict conversion refuses.
std::string display_path(const fs::path& path) {
    const std::wstring& wide = path.native();
    return printable_utf8(std::u16string(wide.begin(), wide.end()));
}

// Backup semantics let a folder open too, so that the handle tells it apart. Held without
// delete sharing, the handle keeps the name on this file while the stream opens it.
RegularOpen open_regular_through_handle(const fs::path& path, std::ifstream& file,
                                        std::string& reason) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        reason = host_error_text(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? RegularOpen::missing
                   : RegularOpen::refused;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                   GetFileInformationByHandle(handle, &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (regular) {
        file.open(path, std::ios::binary);
        if (!file)
            reason = "the system refused to open it";
    }
    (void)CloseHandle(handle);  // only read through
    if (!regular)
        return RegularOpen::not_regular;
    return file ? RegularOpen::opened : RegularOpen::refused;
}
