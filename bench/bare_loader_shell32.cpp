// The bare loader with one more import, SHELL32.dll, as the launcher has it: the
// difference between the two is what loading SHELL32.dll and what it pulls in costs
// every process start, nested instances included.
#include "bench/bare_loader.h"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Never true when started by the probe; it keeps the import in the image.
    if (__argc > 1000)
        (void)CommandLineToArgvW(GetCommandLineW(), &__argc);
    return load_and_run_module(__argc, __wargv);
}
