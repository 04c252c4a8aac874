// Starting the launcher's own executable again as the child, waiting for it, and handing
// its exit code back.
#pragma once

#include <windows.h>

// Starts the child with the re-quoted command line, this process's standard handles,
// environment and current directory; waits without limit; runs the cleanup; returns the
// child's exit code (1 when it cannot be read). Writes child_executable, command_line and
// child_process. Ends the process abnormally when the own path cannot be had or the
// command line does not fit, with "Error, couldn't launch child" when creation fails.
DWORD launch_child();

// The main thread's wait for the child that create_and_publish_child published: waits
// without limit, reads the exit code through the same handle (1 when it cannot be read)
// and ends the main thread's use of it. A console handler's cleanup may hold the handle
// too; whichever lets go last closes it.
DWORD wait_for_child();
