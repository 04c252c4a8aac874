// Removal of the target directory when the child has ended or a console control event
// arrives, and the handler that the system calls for such an event.
#pragma once

#include <windows.h>

constexpr DWORD CHILD_GRACE_MS = 5000;
constexpr UINT TERMINATED_CHILD_EXIT_CODE = 0;
constexpr int DELETION_RETRIES = 20;
constexpr DWORD DELETION_PAUSE_MS = 100;

// Takes the child's handle for use: returns it (or nullptr when there is none) and counts
// this thread as a user, so that no other thread closes it meanwhile.
HANDLE acquire_child_process();

// Ends this thread's use of the handle; the last user closes it and clears child_process.
void release_child_process();

// Gives a running child 5,000 ms and then terminates it with exit code 0; then, when
// cleanup_enabled is set, deletes the target directory through the shell, retrying up
// to 20 times 100 ms apart while it still exists. Reports nothing. Safe on any thread;
// the deletions of two threads (the main one and a console handler's) take turns.
void cleanup_child_and_directory();

// For interrupt, break, close, logoff and shutdown: stops the unpacking and any later
// child start, then the cleanup. Always FALSE, so the system's default handling ends the process afterwards.
BOOL WINAPI console_control_handler(DWORD control_type);
