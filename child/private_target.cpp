// A planted target directory ends the nested instance before anything is loaded.
#include "child/private_target.h"

#include <windows.h>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "disk/private_directory.h"

namespace {
// Others may read and write below it; only deletion and renaming are kept out.
constexpr DWORD TARGET_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD TARGET_OPEN_FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// The security for the check, and listing: a handle with no data access takes no part in
// the system's sharing checks, so READ_CONTROL alone would hold nothing.
constexpr DWORD TARGET_ACCESS = READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
}  // namespace

void require_private_target_directory() {
    // Inheritable: what the application starts with handles inherited holds it too.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE directory = CreateFileW(launcher_state.target_directory, TARGET_ACCESS, TARGET_SHARE,
                                   &inheritable, OPEN_EXISTING, TARGET_OPEN_FLAGS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        fatal_with_error_code(LOAD_MESSAGE, error);
    }
    if (!is_private_directory(directory))
        fatal_with_error_code(LOAD_MESSAGE, ERROR_ACCESS_DENIED);
    // Never closed: it holds the checked directory against renaming, and against a later
    // start's sweep, for as long as this process runs.
    launcher_state.run_lock.store(directory);
}
