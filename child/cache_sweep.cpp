// Removal of what cache mode leaves beside the cache directory. Every run holds the cache
// directory it uses (and a fill its working directory) without delete sharing, so an open
// for deletion that succeeds shows that no process uses it: a running older version keeps
// its cache.
#include "child/cache_sweep.h"

#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "child/tree_deletion.h"
#include "paths/wide_buffer.h"
#include "payload/cache_directory.h"
#include "payload/cache_record.h"

namespace {
constexpr wchar_t SEARCH_PATTERN[] = L"\\*";
// As for ended runs: a folder with many leftovers must not hold up one run for minutes.
constexpr int CACHE_SWEEP_REMOVALS_MAX = 16;

void end_cache_sweep() {
    (void)FindClose(launcher_state.cache_sweep_search);  // listing only
    launcher_state.cache_sweep_search = nullptr;
}

// The listed name's full path in cache_sweep_candidate, when its name is one the sweep may
// remove; never the own cache directory.
bool take_candidate(const WIN32_FIND_DATAW& found) {
    const wchar_t* name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    bool work = is_work_directory_name(name);
    if (!work && !is_cache_directory_name(name))
        return false;
    if (wcslen(launcher_state.cache_sweep_folder) + 1 + wcslen(name) >= PATH_CAPACITY)
        return false;
    wchar_t* candidate = launcher_state.cache_sweep_candidate;
    copy_wide_bounded(candidate, launcher_state.cache_sweep_folder, PATH_CAPACITY);
    append_char_bounded(candidate, L'\\', PATH_CAPACITY);
    append_wide_bounded(candidate, name, PATH_CAPACITY);
    if (wcscmp(candidate, launcher_state.cache_directory) == 0)
        return false;
    // A directory with a cache's name is the launcher's only with a record of its form.
    return work || has_cache_record(candidate);
}
}  // namespace

void begin_cache_sweep() {
    launcher_state.cache_sweep_search = nullptr;
    launcher_state.cache_sweep_removals = 0;
    if (launcher_state.cache_directory[0] == L'\0')
        return;
    copy_wide_bounded(launcher_state.cache_sweep_folder, launcher_state.cache_directory,
                      PATH_CAPACITY);
    wchar_t* last_backslash = wcsrchr(launcher_state.cache_sweep_folder, L'\\');
    if (last_backslash == nullptr ||
        (last_backslash - launcher_state.cache_sweep_folder) + wcslen(SEARCH_PATTERN) >=
            PATH_CAPACITY)
        return;
    *last_backslash = L'\0';
    wchar_t pattern[PATH_CAPACITY];
    copy_wide_bounded(pattern, launcher_state.cache_sweep_folder, PATH_CAPACITY);
    append_wide_bounded(pattern, SEARCH_PATTERN, PATH_CAPACITY);
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &launcher_state.cache_sweep_found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    launcher_state.cache_sweep_search = search;
    launcher_state.cache_sweep_found_pending = true;
}

bool cache_sweep_next_candidate() {
    if (launcher_state.cache_sweep_search == nullptr)
        return false;
    if (!launcher_state.cache_sweep_found_pending &&
        !FindNextFileW(launcher_state.cache_sweep_search, &launcher_state.cache_sweep_found)) {
        end_cache_sweep();
        return false;
    }
    launcher_state.cache_sweep_found_pending = false;
    if (take_candidate(launcher_state.cache_sweep_found) &&
        is_unheld_private_directory(launcher_state.cache_sweep_candidate)) {
        (void)delete_directory_tree(launcher_state.cache_sweep_candidate);  // what stays, stays
        if (++launcher_state.cache_sweep_removals >= CACHE_SWEEP_REMOVALS_MAX)
            end_cache_sweep();
    }
    return true;
}
