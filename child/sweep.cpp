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
#include "disk/directory_hold.h"
#include "disk/directory_kind.h"
#include "disk/folder_listing.h"
#include "disk/tree_deletion.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"

namespace {
constexpr wchar_t ANY_REST[] = L"*";
// A start removes at most this many: the last ones may be taken after the child's end.
constexpr int SWEEP_REMOVALS_MAX = 16;

// The listed name's full path in the listing's candidate; false for the own directory, for
// a name of another form, and for a path that would not fit.
bool take_candidate(FolderListing* listing) {
    const WIN32_FIND_DATAW& found = listing->found;
    return is_plain_directory(found.dwFileAttributes) && matches_sweep_pattern(found.cFileName) &&
           take_listed_candidate(listing, launcher_state.target_directory);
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

}  // namespace

bool is_launcher_directory_name(const wchar_t* name) {
    return build_sweep_pattern(default_target_spec(), false) && matches_sweep_pattern(name);
}

void begin_sweep() {
    FolderListing* listing = &launcher_state.sweep;
    clear_folder_listing(listing);
    // A run from the cache sweeps where its fresh runs (the fallback when the cache can't
    // be used) lie, as a fresh start would.
    bool from_cache = launcher_state.keeps_target_directory;
    bool pack_time =
        run_plan.mode == RunMode::fresh && run_plan.spec_source == SpecSource::packer;
    if (!build_sweep_pattern(pack_time ? run_plan.target_spec : default_target_spec(),
                             pack_time))
        return;  // no name of another run can be told apart
    wchar_t name_pattern[PATH_CAPACITY];
    copy_sweep_prefix(name_pattern, PATH_CAPACITY);
    if (wcslen(name_pattern) + wcslen(ANY_REST) >= PATH_CAPACITY)
        return;
    append_wide_bounded(name_pattern, ANY_REST, PATH_CAPACITY);
    if (from_cache ? !copy_fresh_run_folder(listing->folder) : !copy_target_folder(listing->folder))
        return;
    open_folder_listing(listing, name_pattern);
}

bool sweep_next_candidate() {
    FolderListing* listing = &launcher_state.sweep;
    if (next_listed_entry(listing) == nullptr)
        return false;
    // Closed again before the deletion: the sweep holds nothing while the walk runs.
    if (take_candidate(listing) && is_unheld_private_directory(listing->candidate)) {
        (void)delete_directory_tree(listing->candidate);  // what stays, stays
        count_listed_removal(listing, SWEEP_REMOVALS_MAX);
    }
    return true;
}
