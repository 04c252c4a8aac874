// The lock between the unpacking steps and the console handler's cleanup.
#include "payload/unpack_guard.h"

#include "base/abnormal_end.h"
#include "base/launcher_state.h"

void begin_unpack_step() {
    // Looked at before the lock too: steps that follow each other closely must not keep
    // the handler's exclusive request waiting.
    if (launcher_state.unpack_stop_requested)
        wait_for_the_end_of_the_process();
    AcquireSRWLockShared(&launcher_state.unpack_lock);
    if (!launcher_state.unpacking_stopped)
        return;
    ReleaseSRWLockShared(&launcher_state.unpack_lock);
    wait_for_the_end_of_the_process();
}

void end_unpack_step() {
    ReleaseSRWLockShared(&launcher_state.unpack_lock);
}

void stop_unpacking() {
    launcher_state.unpack_stop_requested = true;
    AcquireSRWLockExclusive(&launcher_state.unpack_lock);
    if (launcher_state.entry_file != nullptr) {
        // The main thread touches the handle only inside a step, and takes no more.
        (void)CloseHandle(launcher_state.entry_file);
        launcher_state.entry_file = nullptr;
    }
    launcher_state.unpacking_stopped = true;
    ReleaseSRWLockExclusive(&launcher_state.unpack_lock);
}
