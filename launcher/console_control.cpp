// Console control events: the system's thread asks for the run's end through the same
// steps as the end of a session.
#include "launcher/console_control.h"

#include "child/run_end.h"
#include "launcher/control_response.h"

BOOL WINAPI console_control_handler(DWORD control_type) {
    // The session is asked only where the answer matters.
    bool in_session_zero = control_type == CTRL_LOGOFF_EVENT && runs_in_session_zero();
    switch (control_response(control_type, in_session_zero)) {
    case ControlResponse::CLEAN_UP:
        end_run_for_event();
        return FALSE;
    case ControlResponse::KEEP_RUNNING:
        return TRUE;
    case ControlResponse::PASS_ON:
        break;
    }
    return FALSE;
}
