// The handler that the system calls for a console control event in a parent instance.
#pragma once

#include <windows.h>

#include "launcher/control_response.h"

// For interrupt, break, close, logoff and shutdown: stops the unpacking and any later
// child start, then runs the cleanup of the child and the target directory, and gives
// FALSE. A logoff in session 0 (control_response) changes nothing and gives TRUE: the run
// goes on. Other types give FALSE. Returns in every case; what the registered handler
// does next is console_event_entry's.
BOOL WINAPI console_control_handler(DWORD control_type);

// The procedure registered with the system. Runs console_control_handler, having first set
// console_event_ending so that the main thread leaves the end to it; after the cleanup it
// ends the process itself, with exit_status_after_event's status (a program that ended
// by itself in its grace time gives its own), rather than giving FALSE:
// the system's default handling would end it through ExitProcess, which needs the
// loader lock, and under Wine the thread that calls the handlers holds the console lock
// that a library's initialisation on the main thread may be waiting for while it holds
// the loader lock. Ending the process takes neither. Every other type is answered as
// console_control_handler answers it.
BOOL WINAPI console_event_entry(DWORD control_type);
