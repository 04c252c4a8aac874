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
#include "disk/directory_hold.h"
#include "disk/directory_kind.h"
#include "disk/folder_listing.h"
#include "disk/tree_deletion.h"
#include "paths/wide_buffer.h"
#include "payload/cache_directory.h"
#include "payload/cache_record.h"

namespace {
constexpr wchar_t ANY_NAME[] = L"*";
// As for ended runs: a folder with many leftovers must not hold up one run for minutes.
constexpr int CACHE_SWEEP_REMOVALS_MAX = 16;

// The listed name's full path in the listing's candidate, when its name is one the sweep
// may remove; never the own cache directory.
bool take_candidate(FolderListing* listing) {
    const WIN32_FIND_DATAW& found = listing->found;
    return is_plain_directory(found.dwFileAttributes) &&
           (is_work_directory_name(found.cFileName) || is_cache_directory_name(found.cFileName)) &&
           take_listed_candidate(listing, launcher_state.cache_directory);
}

// Renames the held directory to a working directory's name of this process in the same
// folder (the candidate's first 16 digits, the infix, this process's id and a counter),
// through the handle, so the name now taken is the object held. The new path in aside.
bool rename_aside(HANDLE held, const wchar_t* candidate, wchar_t* aside) {
    wchar_t base[PATH_CAPACITY];
    size_t digits_end = wcslen(launcher_state.cache_sweep.folder) + 1 + PAYLOAD_ID_DIGITS;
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
    FolderListing* listing = &launcher_state.cache_sweep;
    clear_folder_listing(listing);
    if (launcher_state.cache_directory[0] == L'\0')
        return;
    copy_wide_bounded(listing->folder, launcher_state.cache_directory, PATH_CAPACITY);
    wchar_t* last_backslash = wcsrchr(listing->folder, L'\\');
    if (last_backslash == nullptr)
        return;
    *last_backslash = L'\0';
    open_folder_listing(listing, ANY_NAME);
}

bool cache_sweep_next_candidate() {
    FolderListing* listing = &launcher_state.cache_sweep;
    const WIN32_FIND_DATAW* found = next_listed_entry(listing);
    if (found == nullptr)
        return false;
    if (take_candidate(listing) &&
        remove_candidate(listing->candidate, is_work_directory_name(found->cFileName)))
        count_listed_removal(listing, CACHE_SWEEP_REMOVALS_MAX);
    return true;
}
