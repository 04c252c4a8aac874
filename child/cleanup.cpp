// Cleanup of the child and the target directory, on whichever thread asks for it.
#include "child/cleanup.h"

#include "base/launcher_state.h"
#include "child/child_handle.h"
#include "disk/directory_hold.h"
#include "disk/tree_deletion.h"

namespace {
bool is_directory_present(const wchar_t* directory) {
    DWORD attributes = GetFileAttributesW(directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void end_child() {
    HANDLE child = acquire_child_process();
    if (child == nullptr)
        return;
    if (WaitForSingleObject(child, CHILD_GRACE_MS) == WAIT_OBJECT_0) {
        record_child_end(child);
    } else {
        launcher_state.child_terminated = true;  // before the wait that this ends can look
        (void)TerminateProcess(child, TERMINATED_CHILD_EXIT_CODE);  // it may have just ended
    }
    release_child_process();
}
}  // namespace

// The walk never leaves the tree; its result is not examined: the attribute test decides
// about retries.
void delete_directory_with_retries(const wchar_t* directory) {
    (void)delete_directory_tree(directory);
    for (int attempt = 0; attempt < DELETION_RETRIES; ++attempt) {
        if (!is_directory_present(directory))
            return;
        Sleep(DELETION_PAUSE_MS);
        (void)delete_directory_tree(directory);
    }
}

void cleanup_child_and_directory() {
    end_child();
    if (!launcher_state.cleanup_enabled)
        return;
    release_run_lock();  // the run's own hold would keep its directory from going
    AcquireSRWLockExclusive(&launcher_state.deletion_lock);
    if (!launcher_state.keeps_target_directory)  // a cache outlives every run
        delete_directory_with_retries(launcher_state.target_directory);
    ReleaseSRWLockExclusive(&launcher_state.deletion_lock);
}
