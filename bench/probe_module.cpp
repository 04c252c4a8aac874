// The main module of the nested-start benchmark. In a process started with the start
// tick set, run_code returns the microseconds since that tick as the exit code: the time
// to reach run_code. Otherwise (the parent's child) it starts, in turn, the launcher
// again (a nested instance) and each bare loader on the same module, and prints one JSON
// line per start with the time and the started process's peak memory.
// Arguments: REPETITIONS time|memory BARE_LOADER_PATH...; with memory the waits sample
// the started process's counters (and so disturb its time: see bench_driver.cpp).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include <zorble/onefile.h>

#include "bench/bench_clock.h"
#include "bench/bench_memory.h"

namespace {
void print_line(const char* line) {
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(strlen(line)),
                    &written, nullptr);  // a lost line shows as a missing figure
}

// Starts command_line with the start tick set just before, waits, and prints the line.
void time_one_start(const std::string& kind, const std::wstring& program, std::wstring command_line,
                    bool sample) {
    wchar_t tick_text[TICK_TEXT_UNITS];
    swprintf(tick_text, TICK_TEXT_UNITS, L"%lld", static_cast<long long>(clock_ticks()));
    SetEnvironmentVariableW(START_TICK_VARIABLE, tick_text);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &created)) {
        char line[128];
        snprintf(line, sizeof line, "{\"kind\":\"%s\",\"error\":%lu}\n", kind.c_str(),
                 GetLastError());
        print_line(line);
        return;
    }
    MemoryPeak peak;
    if (sample)
        wait_sampling_memory(created.hProcess, &peak);
    else
        WaitForSingleObject(created.hProcess, INFINITE);
    DWORD microseconds = 0;
    GetExitCodeProcess(created.hProcess, &microseconds);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    char line[256];
    snprintf(line, sizeof line,
             "{\"kind\":\"%s\",\"ms\":%.3f,\"peak_ws\":%llu,\"peak_commit\":%llu}\n", kind.c_str(),
             microseconds / 1000.0, static_cast<unsigned long long>(peak.working_set),
             static_cast<unsigned long long>(peak.commit));
    print_line(line);
}
}  // namespace

ZORBLE_RUN_CODE(argc, argv, module_path) {
    if (GetEnvironmentVariableW(START_TICK_VARIABLE, nullptr, 0) != 0)
        return static_cast<int>(microseconds_since_start_tick());
    if (argc < 4)
        return 2;
    wchar_t launcher[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, launcher, MAX_PATH * 4);
    std::wstring launcher_path(launcher, length);
    int repetitions = _wtoi(argv[1]);
    bool sample = wcscmp(argv[2], L"memory") == 0;
    for (int i = 0; i < repetitions; ++i) {
        // Taking turns keeps slow drifts of the machine out of the ratios.
        time_one_start("nested", launcher_path, L"\"" + launcher_path + L"\"", sample);
        for (int loader = 3; loader < argc; ++loader) {
            std::wstring path = argv[loader];
            std::wstring stem = path.substr(path.find_last_of(L"\\/") + 1);
            stem = stem.substr(0, stem.find_last_of(L'.'));
            time_one_start(std::string(stem.begin(), stem.end()), path,
                           L"\"" + path + L"\" \"" + std::wstring(module_path) + L"\"", sample);
        }
    }
    SetEnvironmentVariableW(START_TICK_VARIABLE, nullptr);
    return 0;
}
