// What makes an entry name one that Windows can create below the target directory, and
// the letter-case folding under which two names would land on the same file.
#pragma once

#include <map>
#include <optional>
#include <string>

// Why component (one path element, no backslash) is not a valid Windows file name, or
// nothing when it is: empty, longer than 255 units, an unpaired surrogate, a control
// character 1-31, one of <>:"/\|?*, a trailing dot or blank, or a device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9 and COM or LPT with a superscript 1-3, with any extension).
std::optional<std::string> find_component_problem(const std::u16string& component);

// Why name (components joined by backslashes) can't be an entry name, or nothing: a
// component problem, or more than ENTRY_NAME_MAX_UNITS units.
std::optional<std::string> find_entry_name_problem(const std::u16string& name);

// name with letters folded to upper case as Windows compares file names: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic. Equal results mean one file on Windows.
std::u16string fold_letter_case(const std::u16string& name);

// unit in upper case when it is an ASCII letter a-z; any other unit as it is.
char16_t ascii_upper(char16_t unit);

// The part of component before its first dot, without trailing blanks, in ASCII upper
// case: what Windows matches against its device names ("nul.txt" and "NUL .log" both
// open the device).
std::u16string device_stem(const std::u16string& component);

// True when stem (a component's text before its first dot, trailing blanks removed) is
// one of the device names above, in any letter case.
bool is_device_stem(const std::u16string& stem);

// True when units hold a surrogate that is not half of a pair: no Unicode text.
bool has_unpaired_surrogate(const std::u16string& units);

struct NameClash {
    std::u16string earlier;  // the name added before that the new one clashes with
    std::string reason;
};

// The names of one bundle as Windows would create them below one folder, added one by
// one: two files whose names are equal but for letter case, or a file where another name
// needs a folder of the same name, would overwrite or block each other.
class EntryNameSet {
public:
    // Records name; the clash with a name added before, when there is one.
    std::optional<NameClash> add(const std::u16string& name);

private:
    std::map<std::u16string, std::u16string> files_;    // folded name, name as given
    std::map<std::u16string, std::u16string> folders_;  // folded folder, the name that made it
};
