// The main module of the program-mode comparison in DLL mode: run_code, the application's
// first instruction, returns the microseconds since the driver's start tick.
#include <zorble/onefile.h>

#include "bench/bench_clock.h"

ZORBLE_RUN_CODE(argc, argv, module_path) {
    (void)argc, (void)argv, (void)module_path;  // nothing handed over is used
    return static_cast<int>(microseconds_since_start_tick());
}
