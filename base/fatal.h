// Reporting of the conditions that end the launcher: one line on standard output or
// standard error, then exit status 2 (or the abnormal end, for the spec message).
#pragma once

#include <windows.h>

// A procedure that the next fatal report (fatal_message, fatal_with_error_code,
// fatal_open_for_writing) runs before it writes its line, with the report's system error
// code (0 for a bare message); nullptr sets none. Taken by that report, so it runs once.
// Set and run on the main thread only: the unpacking sets it while the run's directory
// holds what the unpacking wrote (payload/extract.h). Writes fatal_report_cleanup.
void set_fatal_report_cleanup(void (*cleanup)(DWORD code));

// The message and a line feed on standard output (puts), then exit status 2.
[[noreturn]] void fatal_message(const char* message);

// One line on standard error: the message, the code as a signed 32-bit number and the
// system's English text for it without its line ends. Returns.
void print_system_error(const char* message, DWORD code);

// Removes every carriage return and line feed from the end of text (length units long)
// and returns the new length.
DWORD strip_line_ends(char* text, DWORD length);

// print_system_error, then exit status 2.
[[noreturn]] void fatal_with_error_code(const char* message, DWORD code);

// Names launcher_state.entry_path on standard error, then exit status 2. code is the
// system's reason for the failed open (0 where none is known); the line does not show it,
// the fatal report cleanup is given it.
[[noreturn]] void fatal_open_for_writing(DWORD code);

// Names the unexpanded spec on standard error, then ends abnormally.
[[noreturn]] void fatal_spec_expansion(const wchar_t* spec);
