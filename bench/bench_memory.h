// Peak memory of another process, read while it runs. Under Wine the counters of a
// process that has ended read 0, and PeakPagefileUsage is the current commit, not its
// peak; so the waiter samples every millisecond and keeps the largest reading.
#pragma once

#include <windows.h>

#include <psapi.h>

#include <cstdint>

struct MemoryPeak {
    uint64_t working_set = 0;
    uint64_t commit = 0;
};

constexpr DWORD MEMORY_SAMPLE_INTERVAL_MS = 1;

inline void sample_memory(HANDLE process, MemoryPeak* peak) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return;
    if (counters.PeakWorkingSetSize > peak->working_set)
        peak->working_set = counters.PeakWorkingSetSize;
    if (counters.PeakPagefileUsage > peak->commit)
        peak->commit = counters.PeakPagefileUsage;
}

// Waits for the process to end, sampling its counters meanwhile and once more after.
inline void wait_sampling_memory(HANDLE process, MemoryPeak* peak) {
    while (WaitForSingleObject(process, MEMORY_SAMPLE_INTERVAL_MS) == WAIT_TIMEOUT)
        sample_memory(process, peak);
    sample_memory(process, peak);  // on Windows the ended process still answers
}
