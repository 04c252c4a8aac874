// The main module of the end-to-end benchmark: run_code returns at once, so what the
// parent's time shows is the launcher's own work and the platform's.
#include <windows.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    return 0;
}
