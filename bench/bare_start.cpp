// The reference for the launcher's two process starts: a program with the launcher's
// image settings that starts itself once, with an argument, and waits for that copy.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc > 1)
        return 0;
    wchar_t own_path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, own_path, MAX_PATH * 4);
    std::wstring command_line = L"\"" + std::wstring(own_path, length) + L"\" child";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Handed over as the launcher hands its standard handles to its child.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(own_path, command_line.data(), nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &created))
        return 3;
    WaitForSingleObject(created.hProcess, INFINITE);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return 0;
}
