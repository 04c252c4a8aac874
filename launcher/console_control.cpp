// Console control events: the one place that coordinates the unpacking, the child and the
// cleanup from the system's thread.
#include "launcher/console_control.h"

#include "child/child_handle.h"
#include "child/cleanup.h"
#include "payload/unpack_guard.h"

BOOL WINAPI console_control_handler(DWORD control_type) {
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop_unpacking();  // nothing may be written after the deletion
        stop_child_launch();  // nor a child started that would outlive it
        cleanup_child_and_directory();
        break;
    default:
        break;
    }
    return FALSE;
}
