// What kind of object a directory entry is, by its attributes and by its handle: the one
// test of a plain directory that the deletion walk, the sweeps and the holds share.
#pragma once

#include <windows.h>

// CreateFileW's flags that open a directory entry as itself: a directory, and a link
// (link, junction, mount point) as the link, never what it points to.
constexpr DWORD OPEN_AS_ITSELF = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// True for attributes of a directory, a link to one among them; false for
// INVALID_FILE_ATTRIBUTES.
bool is_directory(DWORD attributes);

// True for attributes of a directory that is no reparse point (link, junction, mount
// point): one that a walk may enter.
bool is_plain_directory(DWORD attributes);

// True when the object open on the handle and the name path both show a plain directory.
// Asked of both: Wine opens what a Unix link points to even with
// FILE_FLAG_OPEN_REPARSE_POINT and shows the link only by its name.
bool is_real_directory(HANDLE directory, const wchar_t* path);
