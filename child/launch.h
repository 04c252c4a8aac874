// Starting the child (the launcher's own executable again, or in program mode the unpacked
// program), waiting for it, and handing its exit code back.
#pragma once

#include <windows.h>

// Starts the child with the re-quoted command line, this process's standard handles,
// environment and current directory; waits without limit; runs the cleanup; returns the
// child's exit code (1 when it cannot be read). The child is created inside its start job
// (child_start_job.h). Writes child_executable, command_line, child_process and
// child_start_job. Ends the process abnormally when the own path cannot be had or the
// command line does not fit, with "Error, couldn't launch child" when creation fails.
DWORD launch_child();

// The main thread's wait for the child that create_and_publish_child published: waits
// without limit, records the child's own status (record_child_end), reads the exit code
// through the same handle (1 when it cannot be read) and ends the main thread's use of it.
// Once a console event's cleanup has begun it never returns: the handler ends the process. A console handler's cleanup may hold the handle
// too; whichever lets go last closes it.
DWORD wait_for_child();

// Program mode, parent instance: as launch_child, but the image started is the unpacked
// program, main_module_path, and its command line is the user's (GetCommandLineW) with
// argument 0 replaced by main_module_path in quotes and the rest passed on unchanged
// (build_program_command_line). A line that then does not fit runs the cleanup (the
// target directory goes, a cache stays) and ends the process with "Error, couldn't launch
// child" and code 206. Writes command_line and child_process.
DWORD launch_program();

// Program mode, nested instance: requires the parent's private target directory (as
// run_main_module does), starts the unpacked program as launch_program does (from this
// instance's own command line), waits
// without limit and returns its exit code (1 when it cannot be read). No cleanup and no
// sweep: the directory is the first parent's. Ends with "Error, load DLL." for a target
// directory that is not the parent's, "Error, couldn't launch child" when creation fails.
DWORD run_program_nested();
