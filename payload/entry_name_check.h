// The rule that keeps every entry of a payload below the target directory.
#pragma once

// True when name, put behind the target directory and one backslash, names a path below
// that directory, whatever the system makes of it: backslash and slash both separate
// components (the system takes either), and no component is empty (which a leading or
// doubled separator makes) or made of dots and blanks only ("." and ".." among them, and
// what the system trims to them). No unit may be a colon (a drive or a stream) or a
// control character (1 to 31). Pure: looks at name only.
bool is_entry_name_inside(const wchar_t* name);
