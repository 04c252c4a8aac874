// The one clock of the benchmark programs. QueryPerformanceCounter reads the same
// monotonic clock in every process under Wine and Windows, so a tick taken in one
// process may be subtracted from a tick taken in another.
#pragma once

#include <windows.h>

#include <cstdint>

inline int64_t clock_ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

inline double ticks_to_ms(int64_t ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

// The variable in which a starting process finds the tick at which it was started.
constexpr wchar_t START_TICK_VARIABLE[] = L"ZORBLE_BENCH_START_TICK";
// Elapsed microseconds travel back as the exit code; a negative or missing tick gives this.
constexpr DWORD NO_START_TICK_EXIT_CODE = 0xFFFFFFFF;
