// Console control events in a parent instance: which of them end the run.
#include "launcher/console_control.h"

#include "child/run_end.h"

BOOL WINAPI console_control_handler(DWORD control_type) {
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        end_run_for_event();
        break;
    default:
        break;
    }
    return FALSE;
}
