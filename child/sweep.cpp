// Removal of earlier runs' directories. A run holds its directory without delete sharing
// from its creation to its own cleanup; the child inherits that hold, and so do nested
// instances and what the application starts with handle inheritance. An open for
// deletion that succeeds shows that none of them is left.
#include "child/sweep.h"

#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "child/sweep_pattern.h"
#include "disk/private_directory.h"
#include "disk/tree_deletion.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"

namespace {
constexpr wchar_t ANY_REST[] = L"*";
// A start removes at most this many: the last ones may be taken after the child's end,
// and a folder with thousands of leftovers must not hold up one run for minutes.
constexpr int SWEEP_REMOVALS_MAX = 16;
// Delete access is what a run's hold refuses to share: the open fails with a sharing
// violation while any process of that run lives. Read control reads the owner and
// access list; the link itself is opened, never what it points to.
constexpr DWORD CANDIDATE_ACCESS = DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES;
constexpr DWORD CANDIDATE_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD CANDIDATE_FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool is_plain_directory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Asked of the open object and of the name: Wine opens what a Unix symbolic link points
// to even with FILE_FLAG_OPEN_REPARSE_POINT and shows the link only by its name.
bool is_real_directory(HANDLE candidate) {
    BY_HANDLE_FILE_INFORMATION information = {};
    return GetFileInformationByHandle(candidate, &information) &&
           is_plain_directory(information.dwFileAttributes) &&
           is_plain_directory(GetFileAttributesW(launcher_state.sweep_candidate));
}

// The directory at sweep_candidate, when nothing holds it and it is this user's
// launcher's own. Closed again before the deletion: the sweep holds nothing while the
// walk runs.
bool is_removable_candidate() {
    HANDLE candidate = CreateFileW(launcher_state.sweep_candidate, CANDIDATE_ACCESS,
                                   CANDIDATE_SHARING, nullptr, OPEN_EXISTING, CANDIDATE_FLAGS,
                                   nullptr);
    if (candidate == INVALID_HANDLE_VALUE)
        return false;  // in use (32), refused (5) or gone: left for a later start
    bool removable = is_real_directory(candidate) && is_private_directory(candidate);
    (void)CloseHandle(candidate);  // only looked at
    return removable;
}

// The listed name's full path in sweep_candidate; false for the own directory, for a
// name of another form, and for a path that would not fit.
bool take_candidate(const WIN32_FIND_DATAW& found) {
    if (!is_plain_directory(found.dwFileAttributes) || !matches_sweep_pattern(found.cFileName))
        return false;
    if (wcslen(launcher_state.sweep_folder) + 1 + wcslen(found.cFileName) >= PATH_CAPACITY)
        return false;
    copy_wide_bounded(launcher_state.sweep_candidate, launcher_state.sweep_folder, PATH_CAPACITY);
    append_wide_bounded(launcher_state.sweep_candidate, L"\\", PATH_CAPACITY);
    append_wide_bounded(launcher_state.sweep_candidate, found.cFileName, PATH_CAPACITY);
    return wcscmp(launcher_state.sweep_candidate, launcher_state.target_directory) != 0;
}

// The folder of target_directory; false when it has none.
bool copy_target_folder(wchar_t* folder) {
    copy_wide_bounded(folder, launcher_state.target_directory, PATH_CAPACITY);
    wchar_t* last_backslash = wcsrchr(folder, L'\\');
    if (last_backslash == nullptr)
        return false;
    *last_backslash = L'\0';
    return true;
}

// The full folder that the default spec's directories lie in: its text before the last
// separator, expanded. Only that part is expanded, so that no per-run token is made
// (a {RANDOM} made here would tell the child that its parent runs fresh).
bool copy_fresh_run_folder(wchar_t* folder) {
    wchar_t spec[PATH_CAPACITY];
    copy_wide_bounded(spec, default_target_spec(), PATH_CAPACITY);
    wchar_t* last_separator = wcsrchr(spec, L'\\');
    if (last_separator == nullptr)
        return false;
    *last_separator = L'\0';
    wchar_t expanded[PATH_CAPACITY];
    if (!expand_path_spec(expanded, spec, PATH_CAPACITY))
        return false;
    DWORD length = GetFullPathNameW(expanded, PATH_CAPACITY, folder, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        return false;
    size_t end = wcslen(folder);
    if (end > 0 && folder[end - 1] == L'\\')
        folder[end - 1] = L'\0';  // a drive's root keeps no separator before the name
    return true;
}

void end_sweep() {
    (void)FindClose(launcher_state.sweep_search);  // listing only
    launcher_state.sweep_search = nullptr;
}
}  // namespace

bool is_launcher_directory_name(const wchar_t* name) {
    return build_sweep_pattern(default_target_spec(), false) && matches_sweep_pattern(name);
}

void begin_sweep() {
    launcher_state.sweep_search = nullptr;
    launcher_state.sweep_removals = 0;
    // A run from the cache sweeps where its fresh runs (the fallback when the cache can't
    // be used) lie, as a fresh start would.
    bool from_cache = launcher_state.keeps_target_directory;
    bool pack_time =
        run_plan.mode == RunMode::fresh && run_plan.spec_source == SpecSource::packer;
    if (!build_sweep_pattern(pack_time ? run_plan.target_spec : default_target_spec(),
                             pack_time))
        return;  // no name of another run can be told apart
    wchar_t prefix[PATH_CAPACITY];
    copy_sweep_prefix(prefix, PATH_CAPACITY);
    if (from_cache ? !copy_fresh_run_folder(launcher_state.sweep_folder)
                   : !copy_target_folder(launcher_state.sweep_folder))
        return;
    if (wcslen(launcher_state.sweep_folder) + 1 + wcslen(prefix) + wcslen(ANY_REST) >= PATH_CAPACITY)
        return;
    wchar_t pattern[PATH_CAPACITY];
    copy_wide_bounded(pattern, launcher_state.sweep_folder, PATH_CAPACITY);
    append_char_bounded(pattern, L'\\', PATH_CAPACITY);
    append_wide_bounded(pattern, prefix, PATH_CAPACITY);
    append_wide_bounded(pattern, ANY_REST, PATH_CAPACITY);
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &launcher_state.sweep_found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;  // nothing of that form, or a folder that cannot be listed
    launcher_state.sweep_search = search;
    launcher_state.sweep_found_pending = true;
}

bool sweep_next_candidate() {
    if (launcher_state.sweep_search == nullptr)
        return false;
    if (!launcher_state.sweep_found_pending &&
        !FindNextFileW(launcher_state.sweep_search, &launcher_state.sweep_found)) {
        end_sweep();
        return false;
    }
    launcher_state.sweep_found_pending = false;
    if (take_candidate(launcher_state.sweep_found) && is_removable_candidate()) {
        (void)delete_directory_tree(launcher_state.sweep_candidate);  // what stays, stays
        if (++launcher_state.sweep_removals >= SWEEP_REMOVALS_MAX)
            end_sweep();  // the rest waits for a later start
    }
    return true;
}
