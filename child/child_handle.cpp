// The child's handle under child_process_lock: closed exactly once, by its last user.
#include "child/child_handle.h"

#include "base/abnormal_end.h"
#include "base/launcher_state.h"
#include "base/test_seams.h"
#include "child/child_start_job.h"

namespace {
// The status of a child that the cleanup terminates, given to one that never ran as well.
constexpr UINT DISCARDED_CHILD_EXIT_CODE = 0;
// Within the 2,000 ms of the cleanup's deletion retries: a suspended process ends at once
// once terminated, and its inherited hold on the target directory goes with it.
constexpr DWORD DISCARDED_CHILD_END_MS = 1000;

// A child made while a stop came never runs: terminated while still suspended.
[[noreturn]] void discard_suspended_child(const PROCESS_INFORMATION& created) {
    (void)TerminateProcess(created.hProcess, DISCARDED_CHILD_EXIT_CODE);
    (void)WaitForSingleObject(created.hProcess, DISCARDED_CHILD_END_MS);
    (void)CloseHandle(created.hThread);
    (void)CloseHandle(created.hProcess);
    wait_for_the_end_of_the_process();
}
}  // namespace

void create_and_publish_child(PROCESS_INFORMATION (*create_suspended)()) {
    // Looked at before the creation too: after a stop no process is started at all.
    if (launcher_state.child_launch_stopped)
        wait_for_the_end_of_the_process();
    PROCESS_INFORMATION created = create_suspended();
    AcquireSRWLockExclusive(&launcher_state.child_process_lock);
    bool stopped = launcher_state.child_launch_stopped;
    if (!stopped) {
        launcher_state.child_process = created.hProcess;
        launcher_state.child_process_users = 1;  // the main thread's own use
    }
    ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
    if (stopped)
        discard_suspended_child(created);
    if (test_seams.before_child_resume != nullptr)
        test_seams.before_child_resume();
    (void)ResumeThread(created.hThread);  // a failure shows as a child that never ends
    release_child_start_job();            // from now on the child outlives the parent
    if (test_seams.after_child_resume != nullptr)
        test_seams.after_child_resume();
    (void)CloseHandle(created.hThread);   // only the process is waited for
}

HANDLE acquire_child_process() {
    AcquireSRWLockExclusive(&launcher_state.child_process_lock);
    HANDLE child = launcher_state.child_process;
    if (child != nullptr)
        ++launcher_state.child_process_users;
    ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
    return child;
}

void release_child_process() {
    AcquireSRWLockExclusive(&launcher_state.child_process_lock);
    if (--launcher_state.child_process_users == 0) {
        (void)CloseHandle(launcher_state.child_process);  // closed once, by the last user
        launcher_state.child_process = nullptr;
    }
    ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
}

void stop_child_launch() {
    AcquireSRWLockExclusive(&launcher_state.child_process_lock);
    launcher_state.child_launch_stopped = true;
    ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
}

void record_child_end(HANDLE child) {
    if (launcher_state.child_terminated)
        return;
    DWORD status = 0;
    if (!GetExitCodeProcess(child, &status) || status == STILL_ACTIVE)
        return;
    launcher_state.child_status = status;
    launcher_state.child_status_known = true;  // after the status: readers test this first
}
