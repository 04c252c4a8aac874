// The reference for a nested start: a bare program with the launcher's image settings
// that loads the module named by its argument the way the launcher does and calls its
// run_code, and nothing else. Its imports are KERNEL32.dll and msvcrt.dll.
#include "bench/bare_loader.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return load_and_run_module(__argc, __wargv);
}
