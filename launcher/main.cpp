// The launcher's entry: the run order of both roles, one call per step.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    (void)SetDllDirectoryW(L"");
    return 0;
}
