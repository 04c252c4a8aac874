// Fail-fast end of the process.
#include "base/abnormal_end.h"

#include <windows.h>

namespace {
constexpr DWORD FAST_FAIL_FEATURE = 23;  // PF_FASTFAIL_AVAILABLE
constexpr unsigned FAST_FAIL_FATAL_APP_EXIT_CODE = 7;
constexpr DWORD FATAL_APP_EXIT_STATUS = 0x40000015;  // STATUS_FATAL_APP_EXIT
constexpr UINT FALLBACK_EXIT_STATUS = 3;
}  // namespace

void end_abnormally() {
    if (IsProcessorFeaturePresent(FAST_FAIL_FEATURE)) {
        // GCC 12 has no __fastfail: int 0x29 with the reason in ECX is the same thing.
        asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT_CODE) : "memory");
    }
    RaiseException(FATAL_APP_EXIT_STATUS, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Reached only when the unhandled-exception handling let the process go on.
    TerminateProcess(GetCurrentProcess(), FALLBACK_EXIT_STATUS);
    __builtin_unreachable();
}

void wait_for_the_end_of_the_process() {
    for (;;)
        Sleep(INFINITE);
}
