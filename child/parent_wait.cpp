// The parent's wait: the child's end, the session window's messages and the sweep, all
// on the main thread.
#include "child/parent_wait.h"

#include "child/cache_sweep.h"
#include "child/session_window.h"
#include "child/sweep.h"

namespace {
// The window is made only once the child has run this long. Under Wine with a display,
// making it (loading the display driver, connecting to the X server) added 15-20 ms to
// the whole run of a bundle whose application returns at once, about a tenth; a run that
// short seldom meets the end of a session, and what such a run leaves the next start's
// sweep removes.
constexpr DWORD SESSION_WINDOW_DELAY_MS = 200;

bool has_child_ended(HANDLE child, bool with_window, DWORD timeout_ms) {
    if (with_window)
        return wait_for_child_or_message(child, timeout_ms);
    return WaitForSingleObject(child, timeout_ms) == WAIT_OBJECT_0;
}

// What is left of the delay, 0 once it has passed.
DWORD time_to(ULONGLONG due) {
    ULONGLONG now = GetTickCount64();
    return now >= due ? 0 : static_cast<DWORD>(due - now);
}
}  // namespace

void wait_for_child_to_end(HANDLE child) {
    ULONGLONG window_due = GetTickCount64() + SESSION_WINDOW_DELAY_MS;
    bool window_tried = false;
    bool with_window = false;
    begin_sweep();
    begin_cache_sweep();
    bool sweeping = true;
    for (;;) {
        if (!window_tried && time_to(window_due) == 0) {
            window_tried = true;
            with_window = create_session_window();
        }
        DWORD timeout = sweeping ? 0 : window_tried ? INFINITE : time_to(window_due);
        if (has_child_ended(child, with_window, timeout))
            break;
        if (sweeping)
            sweeping = sweep_next_candidate() || cache_sweep_next_candidate();
    }
    while (sweeping)
        sweeping = sweep_next_candidate() || cache_sweep_next_candidate();
}
