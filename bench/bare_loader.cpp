// The reference for a nested start: a bare program with the launcher's image settings
// that loads the module named by its argument the way the launcher does and calls its
// run_code, and nothing else.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {
constexpr DWORD MAIN_MODULE_SEARCH_FLAGS = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                           LOAD_LIBRARY_SEARCH_USER_DIRS |
                                           LOAD_LIBRARY_SEARCH_SYSTEM32;
using RunCodeProcedure = int (*)(int argc, wchar_t** argv, const wchar_t* module_path);
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc < 2)
        return 2;
    (void)SetDllDirectoryW(L"");
    std::wstring path = __wargv[1];
    std::wstring directory = path.substr(0, path.find_last_of(L'\\'));
    (void)AddDllDirectory(directory.c_str());
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, MAIN_MODULE_SEARCH_FLAGS);
    if (module == nullptr)
        return 3;
    auto run_code = reinterpret_cast<RunCodeProcedure>(
        reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
    if (run_code == nullptr)
        return 4;
    return run_code(__argc, __wargv, path.c_str());
}
