// What makes an entry name one that Windows can create below the target directory, and
// the letter-case folding under which two names would land on the same file.
#pragma once

#include <optional>
#include <string>

// Why component (one path element, no backslash) is not a valid Windows file name, or
// nothing when it is: empty, a control character 1-31, one of <>:"/\|?*, a trailing dot
// or blank, or a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension).
std::optional<std::string> find_component_problem(const std::u16string& component);

// Why name (components joined by backslashes) can't be an entry name, or nothing: a
// component problem, or more than ENTRY_NAME_MAX_UNITS units.
std::optional<std::string> find_entry_name_problem(const std::u16string& name);

// name with letters folded to upper case as Windows compares file names: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic. Equal results mean one file on Windows.
std::u16string fold_letter_case(const std::u16string& name);
