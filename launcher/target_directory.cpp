// The full form of the target directory, the step between the spec's expansion and its use.
#include "launcher/target_directory.h"

#include <windows.h>

#include "base/abnormal_end.h"
#include "base/launcher_state.h"
#include "paths/wide_buffer.h"

void make_target_directory_full() {
    wchar_t full[PATH_CAPACITY];
    DWORD length = GetFullPathNameW(launcher_state.target_directory, PATH_CAPACITY, full, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        end_abnormally();
    copy_wide_bounded(launcher_state.target_directory, full, PATH_CAPACITY);
}
