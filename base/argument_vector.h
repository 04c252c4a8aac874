// The process's command line split into arguments by the shell's rules, without loading
// shell32.dll: a warm start then loads nothing beyond kernel32 and the system's run-time
// library before its child runs. tests/base/argument_vector_test.cpp holds the result
// against CommandLineToArgvW over the awkward cases and random command lines.
#pragma once

#include <windows.h>

// The rules, as CommandLineToArgvW applies them:
// - An empty line gives one argument, the module's file name.
// - Argument 0 ends at the next quote when the line starts with one (the quotes dropped,
//   nothing inside them special), otherwise at the first space or tab; the next argument
//   starts after the spaces and tabs that follow, or directly after the closing quote.
// - Later arguments end at a space or tab outside quotes. 2n backslashes before a quote
//   give n backslashes and the quote is a mark; 2n+1 give n and a literal quote.
//   Backslashes not before a quote stay as they are.
// - Quote marks toggle the quoted state, except that a mark which closes a quoted part
//   and is followed at once by another mark gives a literal quote with that second mark
//   and leaves the quoted state: inside quotes `""` is a quote and ends the quoted part,
//   and `"""` outside quotes is a quote.
// Returns one LocalAlloc block (the vector, a null element, then the texts) that the
// caller frees with LocalFree, and sets count; nullptr when the block can't be had.
wchar_t** split_command_line(const wchar_t* line, int* count);

// The length in units of argument 0 at the start of command_line, by the rule above: one
// that begins with a quote runs to the next quote, that quote included (or to the end when
// none follows); any other runs up to the first blank or tab, or the end. What follows it,
// the blanks included, is the rest of the line.
size_t argument0_length(const wchar_t* command_line);
