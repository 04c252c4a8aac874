// Console control events: the one place that coordinates the unpacking, the child and the
// cleanup from the system's thread.
#include "launcher/console_control.h"

#include "child/child_handle.h"
#include "child/cleanup.h"
#include "launcher/control_response.h"
#include "payload/unpack_guard.h"

BOOL WINAPI console_control_handler(DWORD control_type) {
    // The session is asked only where the answer matters.
    bool in_session_zero = control_type == CTRL_LOGOFF_EVENT && runs_in_session_zero();
    switch (control_response(control_type, in_session_zero)) {
    case ControlResponse::CLEAN_UP:
        stop_unpacking();  // nothing may be written after the deletion
        stop_child_launch();  // nor a child started that would outlive it
        cleanup_child_and_directory();
        return FALSE;
    case ControlResponse::KEEP_RUNNING:
        return TRUE;
    case ControlResponse::PASS_ON:
        break;
    }
    return FALSE;
}
