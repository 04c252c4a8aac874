// A planted target directory ends the nested instance before anything is loaded.
#include "child/private_target.h"

#include <windows.h>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "disk/directory_hold.h"
#include "disk/private_directory.h"

void require_private_target_directory() {
    HANDLE directory = open_held_directory(launcher_state.target_directory);
    if (directory == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        fatal_with_error_code(LOAD_MESSAGE, error);
    }
    if (!is_private_directory(directory))
        fatal_with_error_code(LOAD_MESSAGE, ERROR_ACCESS_DENIED);
    // Never given up: it holds the checked directory against renaming, and against a later
    // start's sweep, for as long as this process runs.
    keep_run_lock(directory);
}
