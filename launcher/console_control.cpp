// Console control events: the system's thread asks for the run's end through the same
// steps as the end of a session, then ends the process.
#include "launcher/console_control.h"

#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "child/run_end.h"
#include "launcher/control_response.h"

namespace {
ControlResponse decide_console_event(DWORD control_type) {
    // The session is asked only where the answer matters.
    bool in_session_zero = control_type == CTRL_LOGOFF_EVENT && runs_in_session_zero();
    return control_response(control_type, in_session_zero);
}

BOOL is_handled(ControlResponse response) {
    return response == ControlResponse::KEEP_RUNNING ? TRUE : FALSE;
}

UINT status_after_event() {
    return exit_status_after_event(run_plan.main_module == MainModuleKind::program,
                                   launcher_state.child_status_known, launcher_state.child_status);
}
}  // namespace

BOOL WINAPI console_control_handler(DWORD control_type) {
    ControlResponse response = decide_console_event(control_type);
    if (response == ControlResponse::CLEAN_UP)
        end_run_for_event();
    return is_handled(response);
}

BOOL WINAPI console_event_entry(DWORD control_type) {
    ControlResponse response = decide_console_event(control_type);
    if (response != ControlResponse::CLEAN_UP)
        return is_handled(response);
    launcher_state.console_event_ending = true;  // before the cleanup can end the main wait
    end_run_for_event();
    (void)TerminateProcess(GetCurrentProcess(), status_after_event());  // no return
    return FALSE;
}
