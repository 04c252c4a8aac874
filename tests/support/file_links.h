// Links for tests of what must never be followed: Unix symbolic links made under Wine
// (which has no Windows call that makes a link) and junctions made on Windows.
#pragma once

#include <string>

// A Unix symbolic link at link (a DOS path) to target, made by the system's ln. False
// where that is impossible (outside Wine).
bool make_unix_link(const std::wstring& target, const std::wstring& link);

// Removes a Unix link that no Windows call can remove as itself, so that a scratch
// directory's removal (which follows links) finds none.
void remove_unix_link(const std::wstring& link);

// A junction at link (an empty directory made here) to target, as Windows makes them
// without privileges. False under Wine, which refuses FSCTL_SET_REPARSE_POINT.
bool make_junction(const std::wstring& target, const std::wstring& link);
