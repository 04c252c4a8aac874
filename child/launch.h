// Starting the child (the launcher's own executable again, or in program mode the unpacked
// program, from a parent or a nested instance), waiting for it, and handing its exit code
// back.
#pragma once

#include <windows.h>

// Starts the child, waits for it and returns its exit code (1 when it cannot be read);
// what is started follows run_plan. A library's parent starts the launcher's own
// executable again with the re-quoted command line (argument 0 the full module path). A
// program (main_module_path) gets the user's line (GetCommandLineW) with argument 0
// replaced by main_module_path in quotes and the rest unchanged
// (build_program_command_line); in a nested instance only after
// require_private_target_directory (as run_main_module does). The child has this
// process's standard handles, environment and current directory and is created inside
// its start job (child_start_job.h); the wait has no limit (wait_for_child). A parent then
// runs the cleanup; a nested instance neither sweeps nor cleans up: the directory is the
// first parent's. Writes child_executable, command_line, child_process and
// child_start_job. Ends the process abnormally when the own path cannot be had or the
// child's command line does not fit; a program's line that does not fit runs the
// cleanup in a parent (the target directory goes, a cache stays) and ends with "Error,
// couldn't launch child" and code 206; creation failure ends with "Error, couldn't launch
// child"; a nested instance's directory that is not the parent's with "Error, load DLL.".
DWORD launch_child();

// The main thread's wait for the child that create_and_publish_child published: a parent
// waits through wait_for_child_to_end (the sweep, the session's end), a nested instance
// plainly; then records the child's own status (record_child_end), reads the exit code
// through the same handle (1 when it cannot be read) and ends the main thread's use of
// it. Once a console event's cleanup has begun it never returns: the handler ends the
// process. A console handler's cleanup may hold the handle too; whichever lets go last
// closes it.
DWORD wait_for_child();
