// The shell procedure looked up on first use. Two threads may look it up at once (the
// console handler's cleanup and the main thread): both find the same address, and
// LoadLibraryExW only counts the second load.
#include "base/shell_calls.h"

#include <shlobj.h>

#include <atomic>

namespace {
std::atomic<void*> get_folder_path{nullptr};

void* find_shell_procedure(std::atomic<void*>& cache, const char* name) {
    void* procedure = cache.load();
    if (procedure != nullptr)
        return procedure;
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr)
        return nullptr;
    procedure = reinterpret_cast<void*>(GetProcAddress(shell, name));
    cache.store(procedure);
    return procedure;
}
}  // namespace

HRESULT shell_get_folder_path(int folder_id, wchar_t* path) {
    auto procedure = reinterpret_cast<decltype(&SHGetFolderPathW)>(
        find_shell_procedure(get_folder_path, "SHGetFolderPathW"));
    return procedure != nullptr
               ? procedure(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path)
               : E_FAIL;
}
