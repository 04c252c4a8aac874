// What a parent instance does with a console control event, and the status it ends with
// after one, decided apart from doing it so that the decisions are tested on every system.
#pragma once

#include <windows.h>

enum class ControlResponse {
    CLEAN_UP,      // stop the unpacking and any child start, clean up, then pass it on
    KEEP_RUNNING,  // nothing, and the event counts as handled: the run goes on
    PASS_ON,       // nothing; the next handler (the system's) decides
};

// Interrupt, break, close and shutdown clean up; so does logoff, except in session 0:
// there only services and what they start run, and a logoff there is any user's leaving,
// not the end of this run, which goes on. Every other type is passed on.
ControlResponse control_response(DWORD control_type, bool in_session_zero);

// True when this process runs in session 0 (the services' session). A session that
// cannot be read counts as another one.
bool runs_in_session_zero();

// The status the process ends with after a console event's cleanup when nothing better is
// known: the one the system's default handling gives on Windows.
constexpr UINT CONSOLE_EVENT_EXIT_STATUS = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The status after a console event's cleanup: in program mode the program's own when it
// ended by itself (child_status_known), as it would have ended the run unpacked; else,
// for a program that had to be terminated, one that never ran, or the DLL mode's child,
// CONSOLE_EVENT_EXIT_STATUS.
UINT exit_status_after_event(bool program_mode, bool child_status_known, DWORD child_status);
