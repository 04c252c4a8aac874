// The one clock of the benchmark programs. QueryPerformanceCounter reads the same
// monotonic clock in every process under Wine and Windows, so a tick taken in one
// process may be subtracted from a tick taken in another.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>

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

constexpr size_t TICK_TEXT_UNITS = 32;

// The microseconds since the tick in START_TICK_VARIABLE; NO_START_TICK_EXIT_CODE when it
// is not set or lies ahead.
inline DWORD microseconds_since_start_tick() {
    wchar_t text[TICK_TEXT_UNITS] = {};
    if (GetEnvironmentVariableW(START_TICK_VARIABLE, text, TICK_TEXT_UNITS) == 0)
        return NO_START_TICK_EXIT_CODE;
    int64_t start = _wcstoi64(text, nullptr, 10);
    double elapsed_ms = ticks_to_ms(clock_ticks() - start);
    return elapsed_ms < 0 ? NO_START_TICK_EXIT_CODE : static_cast<DWORD>(elapsed_ms * 1000.0);
}
