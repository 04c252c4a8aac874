// Starts a program the given number of times, one after the other, with CreateProcessW
// and prints one JSON line per run: the time from the call to the end of the wait, the
// full exit status and the process's peak memory, read before its handle is closed.
// Arguments: time|first|memory REPETITIONS PROGRAM [ARGUMENT...]. A first run is a time run
// that also sets the start tick (bench_clock.h) just before each start, for an application
// that returns the time to its first instruction as its status. Only memory runs sample the
// counters: each sample is a call into the single-threaded wineserver, which the measured
// program needs too, so timed runs leave it alone. Its standard handles are inherited,
// so what the program prints arrives on the same stream.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_memory.h"

namespace {
// Arguments are paths made by the bench script: quoting is enough, no escaping needed.
std::wstring build_command_line(int argc, wchar_t** argv) {
    std::wstring line;
    for (int i = 3; i < argc; ++i) {
        if (!line.empty())
            line.push_back(L' ');
        line += L"\"" + std::wstring(argv[i]) + L"\"";
    }
    return line;
}

void set_start_tick() {
    wchar_t text[TICK_TEXT_UNITS];
    (void)_i64tow(clock_ticks(), text, 10);                    // 20 digits at most
    (void)SetEnvironmentVariableW(START_TICK_VARIABLE, text);  // a missing tick shows in the status
}

void run_once(const wchar_t* program, std::wstring command_line, bool sample, bool tick) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created = {};
    if (tick)
        set_start_tick();
    int64_t start = clock_ticks();
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &created)) {
        DWORD error = GetLastError();
        printf("{\"kind\":\"run\",\"error\":%lu}\n", error);
        return;
    }
    MemoryPeak peak;
    if (sample)
        wait_sampling_memory(created.hProcess, &peak);
    else
        WaitForSingleObject(created.hProcess, INFINITE);
    int64_t end = clock_ticks();
    DWORD exit_status = 0;
    GetExitCodeProcess(created.hProcess, &exit_status);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    printf("{\"kind\":\"run\",\"ms\":%.3f,\"exit\":%lu,\"peak_ws\":%llu,\"peak_commit\":%llu}\n",
           ticks_to_ms(end - start), exit_status,
           static_cast<unsigned long long>(peak.working_set),
           static_cast<unsigned long long>(peak.commit));
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fprintf(stderr,
                "usage: bench_driver time|first|memory REPETITIONS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    bool sample = wcscmp(argv[1], L"memory") == 0;
    bool tick = wcscmp(argv[1], L"first") == 0;
    int repetitions = _wtoi(argv[2]);
    for (int i = 0; i < repetitions; ++i) {
        run_once(argv[3], build_command_line(argc, argv), sample, tick);
        fflush(stdout);  // the program's own lines go to the same stream
    }
    return 0;
}
