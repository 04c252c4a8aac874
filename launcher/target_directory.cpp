// The target directory: the plan's spec expanded and made full, the steps between the
// descriptor and the directory's first use, and the same for a fresh fallback's directory.
#include "launcher/target_directory.h"

#include <windows.h>

#include <cwchar>

#include "base/abnormal_end.h"
#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "paths/path_form.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"

namespace {
// path (PATH_CAPACITY units) replaced by its full form.
void make_full_path(wchar_t* path) {
    wchar_t full[PATH_CAPACITY];
    DWORD length = GetFullPathNameW(path, PATH_CAPACITY, full, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        end_abnormally();
    copy_wide_bounded(path, full, PATH_CAPACITY);
}
}  // namespace

bool expand_target_spec() {
    if (!is_pack_time_spec(run_plan))
        return expand_path_spec(launcher_state.target_directory, run_plan.target_spec,
                                PATH_CAPACITY);
    // Named before the full path is made: that step would end without a message, or make
    // a relative text a directory below the current one.
    if (!expand_pack_time_spec(launcher_state.target_directory, run_plan.target_spec,
                               PATH_CAPACITY) ||
        !is_plain_full_path(launcher_state.target_directory))
        fatal_spec_expansion(run_plan.target_spec);
    return true;
}

void make_target_directory_full() {
    make_full_path(launcher_state.target_directory);
}

void build_fresh_directory(wchar_t* directory, const wchar_t* spec) {
    if (!expand_path_spec(directory, spec, PATH_CAPACITY))
        fatal_spec_expansion(spec);
    make_full_path(directory);
}
