// The main module of the nested-start benchmark. In a process started with the start
// tick set, run_code returns the microseconds since that tick as the exit code: the time
// to reach run_code. Otherwise (the parent's child) it alternately starts the launcher
// again, a nested instance, and the bare loader on the same module, and prints one JSON
// line per start with the time and the started process's peak memory.
// Arguments: BARE_LOADER_PATH REPETITIONS [memory]; with memory the waits sample the
// started process's counters (and so disturb its time: see bench_driver.cpp).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_memory.h"

namespace {
constexpr size_t TICK_TEXT_UNITS = 32;

DWORD microseconds_since_start_tick() {
    wchar_t text[TICK_TEXT_UNITS] = {};
    if (GetEnvironmentVariableW(START_TICK_VARIABLE, text, TICK_TEXT_UNITS) == 0)
        return NO_START_TICK_EXIT_CODE;
    int64_t start = _wcstoi64(text, nullptr, 10);
    double elapsed_ms = ticks_to_ms(clock_ticks() - start);
    return elapsed_ms < 0 ? NO_START_TICK_EXIT_CODE : static_cast<DWORD>(elapsed_ms * 1000.0);
}

void print_line(const char* line) {
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(strlen(line)),
                    &written, nullptr);  // a lost line shows as a missing figure
}

// Starts command_line with the start tick set just before, waits, and prints the line.
void time_one_start(const char* kind, const std::wstring& program, std::wstring command_line,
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
        snprintf(line, sizeof line, "{\"kind\":\"%s\",\"error\":%lu}\n", kind, GetLastError());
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
             "{\"kind\":\"%s\",\"ms\":%.3f,\"peak_ws\":%llu,\"peak_commit\":%llu}\n", kind,
             microseconds / 1000.0, static_cast<unsigned long long>(peak.working_set),
             static_cast<unsigned long long>(peak.commit));
    print_line(line);
}
}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv,
                                               const wchar_t* module_path) {
    if (GetEnvironmentVariableW(START_TICK_VARIABLE, nullptr, 0) != 0)
        return static_cast<int>(microseconds_since_start_tick());
    if (argc < 3)
        return 2;
    wchar_t launcher[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, launcher, MAX_PATH * 4);
    std::wstring launcher_path(launcher, length);
    std::wstring bare_loader = argv[1];
    int repetitions = _wtoi(argv[2]);
    bool sample = argc > 3 && wcscmp(argv[3], L"memory") == 0;
    for (int i = 0; i < repetitions; ++i) {
        // Alternating keeps slow drifts of the machine out of the ratio.
        time_one_start("nested", launcher_path, L"\"" + launcher_path + L"\"", sample);
        time_one_start("bare", bare_loader,
                       L"\"" + bare_loader + L"\" \"" + std::wstring(module_path) + L"\"", sample);
    }
    SetEnvironmentVariableW(START_TICK_VARIABLE, nullptr);
    return 0;
}
