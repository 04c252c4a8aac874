// The console event decision and the session it depends on.
#include "launcher/control_response.h"

ControlResponse control_response(DWORD control_type, bool in_session_zero) {
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return ControlResponse::CLEAN_UP;
    case CTRL_LOGOFF_EVENT:
        // Handled, not passed on: the default handling would end the process there.
        return in_session_zero ? ControlResponse::KEEP_RUNNING : ControlResponse::CLEAN_UP;
    default:
        return ControlResponse::PASS_ON;
    }
}

bool runs_in_session_zero() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return false;  // as in an interactive session
    return session == 0;
}

UINT exit_status_after_event(bool program_mode, bool child_status_known, DWORD child_status) {
    return program_mode && child_status_known ? child_status : CONSOLE_EVENT_EXIT_STATUS;
}
