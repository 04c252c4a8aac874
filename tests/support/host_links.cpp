// Host-side links and owners for the tests of what a nested instance trusts.
#include "host_links.h"

#include <windows.h>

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

// Runs command_line and gives whether it ended with 0.
bool run_command(std::wstring command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &created))
        return false;
    WaitForSingleObject(created.hProcess, 30000);
    DWORD status = 1;
    GetExitCodeProcess(created.hProcess, &status);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return status == 0;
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
}  // namespace

bool point_directory_link(const std::wstring& link, const std::wstring& target) {
    if (running_under_wine())
        return run_host_shell("ln -sfn \\\"$1\\\" \\\"$2\\\"",
                              {unix_path(target), unix_path(link)});
    RemoveDirectoryW(link.c_str());  // a junction goes like an empty directory
    return run_command(L"cmd.exe /c mklink /J \"" + link + L"\" \"" + target + L"\" >nul");
}

bool remove_directory_link(const std::wstring& link) {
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
