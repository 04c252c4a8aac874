// A hidden top-level window through which the parent hears of a logoff or shutdown the
// way a windowed program does: a program without a console gets no console event then.
// Its messages are dispatched in the parent's wait, on the main thread.
#pragma once

#include <windows.h>

// Loads user32.dll from System32 and creates the window. False where no window can be
// made (under Wine without a display): the run then goes on without it.
bool create_session_window();

// Waits up to timeout_ms for child to end, dispatching the window's messages when any
// come. At a true end of the session the window's procedure runs the end of the run (the
// child's grace time and the cleanup) before it returns. True when the child has ended.
// Only after create_session_window gave true.
bool wait_for_child_or_message(HANDLE child, DWORD timeout_ms);
