// The main module of the end-to-end benchmark: run_code returns at once, so what the
// parent's time shows is the launcher's own work and the platform's.
#include <zorble/onefile.h>

ZORBLE_RUN_CODE(argc, argv, module_path) {
    (void)argc, (void)argv, (void)module_path;  // nothing handed over is used
    return 0;
}
