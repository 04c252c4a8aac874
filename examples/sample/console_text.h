// Writing the sample's report to standard output as UTF-8.
#pragma once

#include <string>

// The wide text as UTF-8; "(none)" for a null pointer.
std::string utf8_from_wide(const wchar_t* text);

// Writes text and a line end to the standard output handle the launcher passed on.
// Nothing is written when the process has no standard output.
void print_line(const std::string& text);

// The value of an environment variable as UTF-8, or "(not set)".
std::string environment_text(const wchar_t* name);
