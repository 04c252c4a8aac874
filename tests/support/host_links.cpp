// Host-side links and owners for the tests of what a nested instance trusts.
#include "host_links.h"

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <vector>

#include "file_tree.h"
#include "test_driver.h"

namespace {
using UnixNameProcedure = char*(CDECL*)(const wchar_t*);

// The Unix path of a Windows path, through Wine's own export of kernel32.
std::string unix_path(const std::wstring& path) {
    auto procedure = reinterpret_cast<UnixNameProcedure>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = procedure != nullptr ? procedure(path.c_str()) : nullptr;
    std::string result = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

constexpr int SHELL_POLLS = 1500;
constexpr DWORD SHELL_POLL_MS = 20;

// Wine starts a Unix program named by its Z: path like any other, but gives no process
// handle for it: the script writes its status into a file, renamed into place when
// complete, which is polled for. The paths given to the script as $1, $2 hold no quote.
bool run_host_shell(const std::string& script, const std::vector<std::string>& arguments) {
    ScratchDirectory scratch;
    std::wstring done = scratch / L"status";
    std::wstring line = L"Z:\\bin\\sh -c \"done=\\\"$1\\\"; shift; (" + widen(script) +
                        L"); echo $? > \\\"$done.part\\\" && " +
                        L"mv \\\"$done.part\\\" \\\"$done\\\"\" sh \"" + widen(unix_path(done)) + L"\"";
    for (const std::string& argument : arguments) {
        if (argument.empty())
            return false;
        line += L" \"" + widen(argument) + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &created))
        return false;
    for (int poll = 0; poll < SHELL_POLLS && !file_exists(done); ++poll)
        Sleep(SHELL_POLL_MS);
    return read_file(done) == "0\n";
}
// A junction at link (an empty directory made here) to target, as Windows makes them
// without privileges.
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
}  // namespace

bool point_link(const std::wstring& link, const std::wstring& target) {
    if (running_under_wine())
        return run_host_shell("ln -sfn \\\"$1\\\" \\\"$2\\\"",
                              {unix_path(target), unix_path(link)});
    RemoveDirectoryW(link.c_str());  // a junction goes like an empty directory
    return make_junction(target, link);
}

bool remove_link(const std::wstring& link) {
    if (running_under_wine())
        return run_host_shell("rm -f \\\"$1\\\"", {unix_path(link)});
    return RemoveDirectoryW(link.c_str()) != FALSE;
}

bool give_to_another_unix_user(const std::wstring& directory) {
    if (!running_under_wine())
        return false;
    return run_host_shell("chown 65534:65534 \\\"$1\\\" && chmod 0700 \\\"$1\\\"",
                          {unix_path(directory)});
}
