// Starts a Windows program the way a user or a script would, with chosen arguments,
// environment and standard streams, and gives back its full 32-bit exit status and what
// it wrote. Every end-to-end test goes through it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <tlhelp32.h>  // after windows.h, which it needs

struct RunRequest {
    std::wstring program;                // path of the executable
    std::vector<std::wstring> arguments;  // after argument 0, quoted as the CRT parses them
    std::wstring argument0;               // argument 0 as written; empty: the program path
    std::wstring raw_command_line;        // non-empty: the whole command line, used as it is
    std::vector<std::pair<std::wstring, std::wstring>> set_variables;
    std::vector<std::wstring> unset_variables;
    std::wstring current_directory;  // empty: the test's own
    bool no_standard_handles = false;  // start it as from the desktop
    std::wstring desktop;               // non-empty: start it on this desktop (WinSta0\name)
    std::wstring stdout_file;           // non-empty: redirect standard output to this file
    std::wstring stderr_file;           // non-empty: redirect standard error to this file
    DWORD timeout_ms = 60000;           // then the program is terminated and timed_out set
    // Once the program has ended, how long what it started may keep its output pipes open
    // (a child that outlives its parent by its grace time); then the test fails.
    DWORD output_end_grace_ms = 30000;
    DWORD inject_after_ms = INFINITE;   // see console_event
    DWORD console_event = 0;            // delivered once inject_after_ms has passed
};

struct RunResult {
    DWORD exit_status = 0;
    std::string standard_output;
    std::string standard_error;
    bool timed_out = false;
    bool output_held = false;  // a pipe was still open output_end_grace_ms after the end
    bool started = false;
    DWORD process_id = 0;
};

// A program started by start_program and not yet waited for.
struct RunningProgram {
    HANDLE process = nullptr;
    DWORD process_id = 0;
    HANDLE stdout_read = nullptr;
    HANDLE stderr_read = nullptr;
    bool started = false;
    DWORD start_error = 0;  // GetLastError of a CreateProcessW that failed
    ULONGLONG created = 0;  // the process's creation time (FILETIME as 64 bits)
};

// Runs the request to its end (or its timeout).
RunResult run_program(const RunRequest& request);

// Starts the request's program and returns at once; finish_program waits for it (with
// the request's timeout and console event) and collects what it wrote. The child gets
// its three standard handles and no other handle of the test program, whichever thread
// starts it. No wait of finish_program is without a bound: a program that does not end
// when terminated, or an output pipe that some other process holds open past
// output_end_grace_ms after the end, fails the test with a line that names the program. A start that
// Wine's CreateProcessW fails with its internal error (1359, seen now and then under heavy
// load, before the program runs at all) is tried again, twice at most.
RunningProgram start_program(const RunRequest& request);
RunResult finish_program(RunningProgram& running, const RunRequest& request);

// The command line for argument 0 and the arguments, quoted for the CRT's parser.
std::wstring quote_command_line(const std::wstring& argument0,
                                const std::vector<std::wstring>& arguments);

// Delivers a console control event to a process the way the system does: a thread at
// kernelbase's CtrlRoutine, with the type as its argument. True when the thread ran.
bool deliver_console_event(HANDLE process, DWORD control_type);

// What FormatMessageA gives for code in English, without its line ends; empty when the
// system has no text for it. Tests compare with this, never with a literal text.
std::string system_error_text(DWORD code);

// Calls visit with the toolhelp entry of every running process that can be opened, and a
// handle to it with PROCESS_QUERY_LIMITED_INFORMATION, closed after the call.
void for_each_process(const std::function<void(const PROCESSENTRY32W&, HANDLE)>& visit);

// True under Wine, for the few checks that only Windows can make.
bool running_under_wine();

// Directory that holds the running test program, with a trailing backslash.
std::wstring test_program_directory();
