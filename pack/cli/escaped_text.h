// The one form in which the packer prints names: text that can't break a line, move the
// cursor or reach the terminal as a control sequence, and that reads back unambiguously.
#pragma once

#include <string>

// text with every byte of a control character (U+0000-U+001F, U+007F-U+009F) or of a line
// or paragraph separator (U+2028, U+2029), and every byte outside valid UTF-8, written as
// \x{HH} (two lower-case hex digits). A backslash that would otherwise begin the text
// "\x{" is written \x{5c}; every other character stands for itself, so backslashes as
// separators (entry names, Windows paths, "lib\x64") print unchanged. The result holds
// none of the escaped bytes; reading each \x{HH} as its byte gives text back.
std::string escape_for_output(const std::string& text);
