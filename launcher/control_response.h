// What a parent instance does with a console control event, decided apart from doing it
// so that the decision, which depends on the session, is tested on every system.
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
