// The target directory: which spec, its expansion, and its full form, the steps between the
// descriptor and the directory's first use.
#include "launcher/target_directory.h"

#include <windows.h>

#include <cwchar>

#include "base/abnormal_end.h"
#include "base/fatal.h"
#include "base/launcher_state.h"
#include "paths/path_form.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"
#include "payload/payload_descriptor.h"

void choose_target_spec() {
    if (!copy_descriptor_target_spec(launcher_state.target_spec))
        end_abnormally();  // a spec without an end is no text that could be named
}

const wchar_t* chosen_target_spec() {
    return launcher_state.target_spec[0] != L'\0' ? launcher_state.target_spec
                                                  : default_target_spec();
}

bool expand_target_spec() {
    if (launcher_state.target_spec[0] == L'\0')
        return expand_path_spec(launcher_state.target_directory, default_target_spec(),
                                PATH_CAPACITY);
    // Named before the full path is made: that step would end without a message, or make
    // a relative text a directory below the current one.
    if (!expand_pack_time_spec(launcher_state.target_directory, launcher_state.target_spec,
                               PATH_CAPACITY) ||
        !is_plain_full_path(launcher_state.target_directory))
        fatal_spec_expansion(launcher_state.target_spec);
    return true;
}

void make_target_directory_full() {
    wchar_t full[PATH_CAPACITY];
    DWORD length = GetFullPathNameW(launcher_state.target_directory, PATH_CAPACITY, full, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        end_abnormally();
    copy_wide_bounded(launcher_state.target_directory, full, PATH_CAPACITY);
}
