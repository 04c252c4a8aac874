// The target directory: the plan's spec expanded and made full, the steps between the
// descriptor and the directory's first use, and the same for a fresh fallback's directory.
#include "launcher/target_directory.h"

#include <windows.h>

#include <cwchar>

#include "base/abnormal_end.h"
#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"

namespace {
bool is_separator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

bool is_ascii_letter(wchar_t unit) {
    return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

bool is_name_unit(wchar_t unit) {
    return unit >= 32 && wcschr(L":<>\"|?*", unit) == nullptr;
}

// Reads one component at text; gives the position behind it, or nullptr when it is
// empty, "." or "..", or holds a unit no name may have.
const wchar_t* skip_component(const wchar_t* text) {
    const wchar_t* end = text;
    while (*end != L'\0' && !is_separator(*end)) {
        if (!is_name_unit(*end))
            return nullptr;
        ++end;
    }
    size_t length = static_cast<size_t>(end - text);
    if (length == 0 || (text[0] == L'.' && (length == 1 || (length == 2 && text[1] == L'.'))))
        return nullptr;
    return end;
}

// The components from text on, each behind one separator; at least minimum of them.
bool are_plain_components(const wchar_t* text, int minimum) {
    int count = 0;
    while (*text != L'\0') {
        if (!is_separator(*text))
            return false;
        text = skip_component(text + 1);
        if (text == nullptr)
            return false;
        ++count;
    }
    return count >= minimum;
}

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

bool is_plain_full_path(const wchar_t* path) {
    if (is_ascii_letter(path[0]) && path[1] == L':')
        return are_plain_components(path + 2, 1);
    if (!is_separator(path[0]) || !is_separator(path[1]))
        return false;
    const wchar_t* server = path + 2;
    if (*server == L'?' || *server == L'.')
        return false;  // \\?\ and \\.\ name devices and raw forms, not a share
    const wchar_t* share = skip_component(server);
    return share != nullptr && are_plain_components(share, 2);
}

void make_target_directory_full() {
    make_full_path(launcher_state.target_directory);
}

void build_fresh_directory(wchar_t* directory, const wchar_t* spec) {
    if (!expand_path_spec(directory, spec, PATH_CAPACITY))
        fatal_spec_expansion(spec);
    make_full_path(directory);
}
