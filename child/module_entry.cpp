// Loading the main module and calling its entry.
#include "child/module_entry.h"

#include <windows.h>

#include <zorble/onefile.h>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "child/private_target.h"
#include "payload/cache_record.h"

namespace {
// The module's own directory, the added directories and System32; never the current
// directory, the launcher's directory or PATH.
constexpr DWORD MAIN_MODULE_SEARCH_FLAGS = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                           LOAD_LIBRARY_SEARCH_USER_DIRS |
                                           LOAD_LIBRARY_SEARCH_SYSTEM32;
}  // namespace

int run_main_module(int argc, wchar_t** argv) {
    require_private_target_directory();
    (void)AddDllDirectory(launcher_state.target_directory);  // loading tells if it mattered
    HMODULE module = LoadLibraryExW(launcher_state.main_module_path, nullptr,
                                    MAIN_MODULE_SEARCH_FLAGS);
    if (module == nullptr) {
        DWORD error = GetLastError();
        note_main_module_failure(error);
        fatal_with_error_code(LOAD_MESSAGE, error);
    }
    auto run_code = reinterpret_cast<zorble_run_code_function>(
        reinterpret_cast<void*>(GetProcAddress(module, ZORBLE_RUN_CODE_EXPORT_NAME)));
    if (run_code == nullptr)
        fatal_message(ENTRY_POINT_MESSAGE);
    return run_code(argc, argv, launcher_state.main_module_path);
}
