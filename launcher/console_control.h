// The handler that the system calls for a console control event in a parent instance.
#pragma once

#include <windows.h>

// For interrupt, break, close, logoff and shutdown: stops the unpacking and any later
// child start, then runs the cleanup of the child and the target directory, and gives
// FALSE, so the system's default handling ends the process afterwards. A logoff in
// session 0 (control_response) changes nothing and gives TRUE: the run goes on. Other
// types give FALSE.
BOOL WINAPI console_control_handler(DWORD control_type);
