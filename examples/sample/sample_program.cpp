// The sample application as an ordinary console program, tool.exe: the same report as the
// DLL's run_code, entered through wmain, with its own module path (in a packed run, the
// unpacked copy's) where the DLL reports the path run_code is given.
#include <windows.h>

extern "C" int run_code(int argc, wchar_t** argv, const wchar_t* module_path);

static constexpr DWORD OWN_PATH_CAPACITY_UNITS = 32768;  // the longest path Windows has

int wmain(int argc, wchar_t** argv) {
    static wchar_t own_path[OWN_PATH_CAPACITY_UNITS];
    (void)GetModuleFileNameW(nullptr, own_path, OWN_PATH_CAPACITY_UNITS);  // empty shows in the report
    return run_code(argc, argv, own_path);
}
