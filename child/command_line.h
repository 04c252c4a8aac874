// Re-quoting of an argument vector into one command line that the child's run-time
// library and CommandLineToArgvW split back into the same arguments.
#pragma once

#include <cstddef>

// Writes the arguments into command_line (capacity units), separated by one blank,
// quoting those that are empty or hold a blank, tab, line feed, vertical tab or quote.
// Ends the process abnormally when the result does not fit.
void build_command_line_into(wchar_t* command_line, int count, const wchar_t* const* vector,
                             size_t capacity);

// The same into launcher_state.command_line, 32,768 units.
void build_child_command_line(int count, const wchar_t* const* vector);
