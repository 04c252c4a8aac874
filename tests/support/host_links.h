// Links and owners that only the host system can make: under Wine a Unix symbolic link
// and a directory of another Unix user (through the host's shell), on Windows a junction.
#pragma once

#include <string>

// Makes link (replacing a link already there) lead to target: a directory, or under Wine
// also a file. False when the system refused.
bool point_link(const std::wstring& link, const std::wstring& target);

// Removes the link itself, never what it leads to: under Wine no Windows call can remove
// a Unix link as itself. False when the system refused.
bool remove_link(const std::wstring& link);

// Under Wine: gives the directory to another Unix user (uid 65534) with mode 0700, which
// Wine reports as owned by the anonymous logon account. False where that cannot be done
// (on Windows, or without root rights).
bool give_to_another_unix_user(const std::wstring& directory);
