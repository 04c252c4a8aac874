// Reuse, fill and replacement of the cache directory, and the fresh run when none of them
// can be had.
#include "launcher/cache_run.h"

#include <windows.h>

#include <cwchar>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "child/cleanup.h"
#include "disk/directory_hold.h"
#include "disk/tree_deletion.h"
#include "launcher/target_directory.h"
#include "launcher/unpack_run.h"
#include "paths/wide_buffer.h"
#include "payload/cache_directory.h"
#include "payload/cache_record.h"
#include "payload/extract.h"
#include "payload/payload_descriptor.h"

namespace {
// The console handler's cleanup reads both under the same lock, so it deletes either the
// directory named before or the one named after, never a mix, and never the cache.
void switch_target(const wchar_t* path, bool keep) {
    AcquireSRWLockExclusive(&launcher_state.deletion_lock);
    copy_wide_bounded(launcher_state.target_directory, path, PATH_CAPACITY);
    launcher_state.keeps_target_directory = keep;
    ReleaseSRWLockExclusive(&launcher_state.deletion_lock);
}

void set_main_module_below(const wchar_t* directory, const wchar_t* name) {
    copy_wide_bounded(launcher_state.main_module_path, directory, PATH_CAPACITY);
    append_char_bounded(launcher_state.main_module_path, L'\\', PATH_CAPACITY);
    append_wide_bounded(launcher_state.main_module_path, name, PATH_CAPACITY);
}

void use_cache_directory(const wchar_t* main_module_name) {
    switch_target(launcher_state.cache_directory, true);
    copy_wide_bounded(launcher_state.main_module_name, main_module_name, ENTRY_NAME_CAPACITY);
    set_main_module_below(launcher_state.cache_directory, main_module_name);
}

// Today's run: a new private directory of the plan's fallback spec, unpacked from the
// start of the payload and removed at the run's end.
void run_fresh() {
    release_run_lock();  // nothing of the cache is used
    wchar_t directory[PATH_CAPACITY];
    build_fresh_directory(directory, run_plan.fallback_spec);
    switch_target(directory, false);
    unpack_fresh();
}

// The damaged cache moves aside under a working directory's name, which the sweep of a
// later start removes once nothing holds it.
bool retire_damaged_cache() {
    wchar_t retired[PATH_CAPACITY];
    build_work_directory(retired, launcher_state.cache_directory, PATH_CAPACITY);
    return MoveFileExW(launcher_state.cache_directory, retired, 0) != FALSE;
}

// Another start put its cache in place first: that one is used when it is sound, and this
// start's working directory goes.
void use_winners_cache(const wchar_t* work) {
    wchar_t main_module_name[ENTRY_NAME_CAPACITY];
    CacheState state = open_cache_directory(launcher_state.cache_directory, descriptor_payload_id(),
                                            main_module_name, ENTRY_NAME_CAPACITY);
    if (state == CacheState::sound)
        use_cache_directory(main_module_name);
    (void)delete_directory_tree(work);  // what stays, a later sweep removes
    if (state != CacheState::sound)
        run_fresh();
}

// The working directory's name is the launcher's own: where it can't be made (a folder
// the user can't write to, a file standing in the way), the one line names the folder of
// the cache, which the user chose, and the run ends with status 2. A directory made here
// goes at once; the unpack makes it again as the run's own.
void require_writable_cache_folder(const wchar_t* work) {
    (void)create_parent_directories(work);  // the next call tells
    if (CreateDirectoryW(work, nullptr)) {
        // Left in place, it would stand in the way of the unpack, which makes the same name
        // again; another start's sweep looks into such a directory for a moment.
        delete_directory_with_retries(work);
        return;
    }
    DWORD error = GetLastError();
    copy_wide_bounded(launcher_state.entry_path, launcher_state.cache_directory, PATH_CAPACITY);
    wchar_t* last_backslash = wcsrchr(launcher_state.entry_path, L'\\');
    if (last_backslash != nullptr)
        *last_backslash = L'\0';
    fatal_open_for_writing(error);
}

// Unpacks into a new working directory beside the cache, records it and renames it into
// place; replace moves a damaged cache aside first.
void fill_cache(bool replace) {
    wchar_t work[PATH_CAPACITY];
    build_work_directory(work, launcher_state.cache_directory, PATH_CAPACITY);
    require_writable_cache_folder(work);
    switch_target(work, false);  // a console event during the fill removes only this
    unpack_cache_fill();
    bool recorded = write_cache_record(work, descriptor_payload_id(),
                                       launcher_state.main_module_name,
                                       launcher_state.cache_folder_spec);
    wchar_t main_module_name[ENTRY_NAME_CAPACITY];
    release_run_lock();  // a directory held without delete sharing cannot be renamed
    if (!recorded || (replace && !retire_damaged_cache())) {
        (void)delete_directory_tree(work);
        run_fresh();
        return;
    }
    if (!MoveFileExW(work, launcher_state.cache_directory, 0)) {
        use_winners_cache(work);
        return;
    }
    // Checked again as a later start checks it: between the rename and this hold,
    // another start may have replaced or removed it.
    CacheState state = open_cache_directory(launcher_state.cache_directory, descriptor_payload_id(),
                                            main_module_name, ENTRY_NAME_CAPACITY);
    if (state == CacheState::sound)
        use_cache_directory(main_module_name);
    else
        run_fresh();
}
}  // namespace

void name_cache_directory() {
    append_cache_directory_name(launcher_state.target_directory, descriptor_payload_id(),
                                PATH_CAPACITY);
    copy_wide_bounded(launcher_state.cache_directory, launcher_state.target_directory,
                      PATH_CAPACITY);
    copy_wide_bounded(launcher_state.cache_folder_spec, run_plan.target_spec,
                      TARGET_SPEC_CAPACITY_UNITS);
    launcher_state.keeps_target_directory = true;
}

void prepare_cache_run() {
    wchar_t main_module_name[ENTRY_NAME_CAPACITY];
    CacheState state = open_cache_directory(launcher_state.cache_directory, descriptor_payload_id(),
                                            main_module_name, ENTRY_NAME_CAPACITY);
    if (state == CacheState::sound) {
        use_cache_directory(main_module_name);
        return;
    }
    // Another user's directory, a link, or a damaged cache that a running process still
    // uses: left exactly as it is.
    if (state == CacheState::foreign ||
        (state == CacheState::damaged &&
         !is_unheld_private_directory(launcher_state.cache_directory))) {
        run_fresh();
        return;
    }
    fill_cache(state == CacheState::damaged);
}
