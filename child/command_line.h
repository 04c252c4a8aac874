// Re-quoting of an argument vector into one command line that the child's run-time
// library and CommandLineToArgvW split back into the same arguments; and, for a program,
// the user's own line with only its argument 0 replaced.
#pragma once

#include <cstddef>

// Appends the arguments to the text in command_line (capacity units; callers start it
// empty), separated by one blank,
// quoting those that are empty or hold a blank, tab, line feed, vertical tab or quote.
// Ends the process abnormally when the result does not fit.
void build_command_line_into(wchar_t* command_line, int count, const wchar_t* const* vector,
                             size_t capacity);

// CreateProcessW takes a command line of at most 32,767 units including its NUL; Wine cuts
// a longer one short without an error, and the child would get other arguments. So the
// child's line ends one unit before the end of launcher_state.command_line.
constexpr size_t CHILD_COMMAND_LINE_CAPACITY = 32767;

// The same into launcher_state.command_line, at most 32,766 characters.
void build_child_command_line(int count, const wchar_t* const* vector);

// Writes into command_line (capacity units): program_path in quotes, then user_line after
// its argument 0 unit for unit, nothing split, unquoted or added. False when that and its
// NUL do not fit; command_line then holds an empty line.
bool build_program_command_line_into(wchar_t* command_line, const wchar_t* program_path,
                                     const wchar_t* user_line, size_t capacity);

// The same into launcher_state.command_line, within CHILD_COMMAND_LINE_CAPACITY.
bool build_program_command_line(const wchar_t* program_path, const wchar_t* user_line);
