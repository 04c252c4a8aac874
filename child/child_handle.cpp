// The child's handle under child_process_lock: closed exactly once, by its last user.
#include "child/child_handle.h"

#include "base/abnormal_end.h"
#include "base/launcher_state.h"

void create_and_publish_child(HANDLE (*create)()) {
    AcquireSRWLockExclusive(&launcher_state.child_process_lock);
    if (launcher_state.child_launch_stopped) {
        ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
        wait_for_the_end_of_the_process();
    }
    launcher_state.child_process = create();
    launcher_state.child_process_users = 1;  // the main thread's own use
    ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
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
