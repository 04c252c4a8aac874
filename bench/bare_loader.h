// What a bare loader does: load the module named by argument 1 the way the launcher
// loads its main module, and call its run_code.
#pragma once

#include <windows.h>

#include <string>

#include <zorble/onefile.h>

constexpr DWORD BARE_MAIN_MODULE_SEARCH_FLAGS = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                                LOAD_LIBRARY_SEARCH_USER_DIRS |
                                                LOAD_LIBRARY_SEARCH_SYSTEM32;

inline int load_and_run_module(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    (void)SetDllDirectoryW(L"");
    std::wstring path = argv[1];
    std::wstring directory = path.substr(0, path.find_last_of(L'\\'));
    (void)AddDllDirectory(directory.c_str());
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, BARE_MAIN_MODULE_SEARCH_FLAGS);
    if (module == nullptr)
        return 3;
    auto run_code = reinterpret_cast<zorble_run_code_function>(
        reinterpret_cast<void*>(GetProcAddress(module, ZORBLE_RUN_CODE_EXPORT_NAME)));
    if (run_code == nullptr)
        return 4;
    return run_code(argc, argv, path.c_str());
}
