// The same application as first_tick_module.dll as an ordinary windowed program, for the
// program mode: its entry returns the microseconds since the driver's start tick.
#include <windows.h>

#include "bench/bench_clock.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return static_cast<int>(microseconds_since_start_tick());
}
