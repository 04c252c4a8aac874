// Removal of what cache mode leaves beside the cache directory. Every run holds the cache
// directory it uses (and a fill its working directory) without delete sharing, so an open
// for deletion that succeeds shows that no process uses it: a running older version keeps
// its cache. The sweep keeps that open while it looks and renames the directory aside
// through it, under a working directory's name that no start takes for a cache, before it
// deletes anything: a start that comes in between finds the cache busy or gone, never
// emptied under it.
#include "child/cache_sweep.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "base/launcher_state.h"
#include "disk/tree_deletion.h"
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
    return wcscmp(candidate, launcher_state.cache_directory) != 0;
}

// Renames the held directory to a working directory's name of this process in the same
// folder (the candidate's first 16 digits, the infix, this process's id and a counter),
// through the handle, so the name now taken is the object held. The new path in aside.
bool rename_aside(HANDLE held, const wchar_t* candidate, wchar_t* aside) {
    wchar_t base[PATH_CAPACITY];
    size_t digits_end = wcslen(launcher_state.cache_sweep_folder) + 1 + PAYLOAD_ID_DIGITS;
    if (digits_end + WORK_DIRECTORY_SUFFIX_MAX_UNITS >= PATH_CAPACITY)
        return false;
    copy_wide_bounded(base, candidate, PATH_CAPACITY);
    base[digits_end] = L'\0';
    build_work_directory(aside, base, PATH_CAPACITY);
    size_t name_bytes = wcslen(aside) * sizeof(wchar_t);
    // FILE_RENAME_INFO ends in the name; the block is aligned for the structure.
    alignas(FILE_RENAME_INFO) unsigned char block[sizeof(FILE_RENAME_INFO) +
                                                  PATH_CAPACITY * sizeof(wchar_t)] = {};
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(block);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    memcpy(rename->FileName, aside, name_bytes);
    return SetFileInformationByHandle(held, FileRenameInfo, rename,
                                      static_cast<DWORD>(sizeof block)) != FALSE;
}

// True when the candidate was renamed aside and its removal begun.
bool remove_candidate(const wchar_t* candidate, bool work) {
    HANDLE held = hold_unheld_private_directory(candidate);
    if (held == INVALID_HANDLE_VALUE)
        return false;  // in use, refused, gone, or not the launcher's: left as it is
    // A cache's name is this program's only with a record naming its main module and the
    // spec of its folder: a cache of another program that shares the folder is a
    // stranger's.
    wchar_t aside[PATH_CAPACITY];
    bool renamed = (work || is_cache_of_program(candidate, launcher_state.main_module_name,
                                                launcher_state.cache_folder_spec)) &&
                   rename_aside(held, candidate, aside);
    (void)CloseHandle(held);  // renamed aside, no start can find it any more
    if (renamed)
        (void)delete_directory_tree(aside);  // what stays, a later sweep finds by its name
    return renamed;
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
    const wchar_t* name = launcher_state.cache_sweep_found.cFileName;
    if (take_candidate(launcher_state.cache_sweep_found) &&
        remove_candidate(launcher_state.cache_sweep_candidate, is_work_directory_name(name))) {
        if (++launcher_state.cache_sweep_removals >= CACHE_SWEEP_REMOVALS_MAX)
            end_cache_sweep();
    }
    return true;
}
