// The lock between the unpacking steps and the console handler's cleanup.
#include "payload/unpack_guard.h"

#include "launcher/launcher_state.h"

void begin_unpack_step() {
    AcquireSRWLockShared(&launcher_state.unpack_lock);
    if (!launcher_state.unpacking_stopped)
        return;
    ReleaseSRWLockShared(&launcher_state.unpack_lock);
    for (;;)
        Sleep(INFINITE);
}

void end_unpack_step() {
    ReleaseSRWLockShared(&launcher_state.unpack_lock);
}

void stop_unpacking() {
    AcquireSRWLockExclusive(&launcher_state.unpack_lock);
    if (launcher_state.entry_file != nullptr) {
        // The main thread touches the handle only inside a step, and takes no more.
        (void)CloseHandle(launcher_state.entry_file);
        launcher_state.entry_file = nullptr;
    }
    launcher_state.unpacking_stopped = true;
    ReleaseSRWLockExclusive(&launcher_state.unpack_lock);
}
