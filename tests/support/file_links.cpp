// Unix links through the system's ln and rm, junctions through FSCTL_SET_REPARSE_POINT.
#include "file_links.h"

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <vector>

#include "file_tree.h"

namespace {
// Runs a Unix program under Wine: a Windows program starts it like any other, though
// without a handle to wait on, so the caller awaits what it does.
bool start_unix_program(const wchar_t* program, std::wstring line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created))
        return false;
    if (created.hProcess != nullptr)
        CloseHandle(created.hProcess);
    if (created.hThread != nullptr)
        CloseHandle(created.hThread);
    return true;
}

// The Unix form of a DOS path, quoted for a Unix program's command line; empty outside Wine.
std::wstring quoted_unix_path(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
    if (name == nullptr)
        return {};
    std::wstring quoted = L"\"" + widen(name) + L"\"";
    HeapFree(GetProcessHeap(), 0, name);
    return quoted;
}

bool await_presence(const std::wstring& path, bool present) {
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
        if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present)
            return true;
        Sleep(10);
    }
    return false;
}
}  // namespace

bool make_unix_link(const std::wstring& target, const std::wstring& link) {
    std::wstring unix_target = quoted_unix_path(target);
    std::wstring unix_link = quoted_unix_path(link);
    return !unix_target.empty() && !unix_link.empty() &&
           start_unix_program(L"Z:\\bin\\ln", L"ln -s " + unix_target + L" " + unix_link) &&
           await_presence(link, true);
}

void remove_unix_link(const std::wstring& link) {
    std::wstring unix_link = quoted_unix_path(link);
    if (!unix_link.empty() && start_unix_program(L"Z:\\bin\\rm", L"rm " + unix_link))
        (void)await_presence(link, false);
}

bool make_junction(const std::wstring& target, const std::wstring& link) {
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE directory = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    std::wstring substitute = L"\\??\\" + target;
    std::vector<unsigned char> buffer(8 + 8 + (substitute.size() + 2) * sizeof(wchar_t));
    auto* words = reinterpret_cast<WORD*>(buffer.data());
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    words[2] = static_cast<WORD>(buffer.size() - 8);                          // data length
    words[4] = 0;                                                             // substitute at
    words[5] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));        // its length
    words[6] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));  // print name at
    words[7] = 0;                                                             // empty
    memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    BOOL made = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(directory);
    return made != FALSE;
}
