// The parent's wait: the child's end, the session window's messages and the sweep, all
// on the main thread.
#include "child/parent_wait.h"

#include "child/session_window.h"
#include "child/sweep.h"

namespace {
bool has_child_ended(HANDLE child, bool with_window, DWORD timeout_ms) {
    if (with_window)
        return wait_for_child_or_message(child, timeout_ms);
    return WaitForSingleObject(child, timeout_ms) == WAIT_OBJECT_0;
}
}  // namespace

void wait_for_child_to_end(HANDLE child) {
    bool with_window = create_session_window();
    begin_sweep();
    bool sweeping = true;
    while (!has_child_ended(child, with_window, sweeping ? 0 : INFINITE))
        if (sweeping)
            sweeping = sweep_next_candidate();
    while (sweeping)
        sweeping = sweep_next_candidate();
}
