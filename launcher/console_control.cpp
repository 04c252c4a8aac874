// Console control events: the system's thread asks for the run's end through the same
// steps as the end of a session, then ends the process.
#include "launcher/console_control.h"

#include "child/run_end.h"
#include "launcher/control_response.h"

namespace {
ControlResponse respond_to_console_event(DWORD control_type) {
    // The session is asked only where the answer matters.
    bool in_session_zero = control_type == CTRL_LOGOFF_EVENT && runs_in_session_zero();
    ControlResponse response = control_response(control_type, in_session_zero);
    if (response == ControlResponse::CLEAN_UP)
        end_run_for_event();
    return response;
}

BOOL is_handled(ControlResponse response) {
    return response == ControlResponse::KEEP_RUNNING ? TRUE : FALSE;
}
}  // namespace

BOOL WINAPI console_control_handler(DWORD control_type) {
    return is_handled(respond_to_console_event(control_type));
}

BOOL WINAPI console_event_entry(DWORD control_type) {
    ControlResponse response = respond_to_console_event(control_type);
    if (response == ControlResponse::CLEAN_UP)
        (void)TerminateProcess(GetCurrentProcess(), CONSOLE_EVENT_EXIT_STATUS);  // no return
    return is_handled(response);
}
