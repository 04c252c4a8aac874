// The handler that the system calls for a console control event in a parent instance.
#pragma once

#include <windows.h>

// For interrupt, break, close, logoff and shutdown: stops the unpacking and any later
// child start, then runs the cleanup of the child and the target directory. Always FALSE,
// so the system's default handling ends the process afterwards.
BOOL WINAPI console_control_handler(DWORD control_type);
