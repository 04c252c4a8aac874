// The forms a full path takes: the plain full path of a drive or a share, the \\?\ form
// that neither MAX_PATH nor a trailing dot changes, the system's own \??\ form, and the
// bounded join of a folder and a name. Pure rules over buffers: no system call.
#pragma once

#include <cstddef>

constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr wchar_t LONG_UNC_PATH_PREFIX[] = L"\\\\?\\UNC\\";
constexpr wchar_t UNC_PATH_PREFIX[] = L"\\\\";

// True when text begins with prefix.
bool has_path_prefix(const wchar_t* text, const wchar_t* prefix);

// True for a drive path ("X:" and a backslash) of an ASCII drive letter, either case.
bool is_drive_path(const wchar_t* path);

// True for a drive path X:\a\... or a UNC path \\server\share\a\... with at least one
// component below the root or share, every component non-empty, not "." or "..", and
// without a character Windows can't have in a name (a colon, <>"|?*, a control
// character). Backslashes and slashes both separate.
bool is_plain_full_path(const wchar_t* path);

// Writes the system's own form of the full path dos_path into nt_path: "\??\" before a
// drive path or behind a "\\?\" or "\\.\" prefix, "\??\UNC\" for a "\\server\share"
// path. False, with nt_path empty, for any other form or when the result and its NUL do
// not fit into capacity.
bool build_nt_path(wchar_t* nt_path, const wchar_t* dos_path, size_t capacity);

// Writes the \\?\ form of the full path dos_path into long_path: a "\\?\" path as it is,
// "\\?\UNC\" for a "\\server\share" path, "\\?\" before a drive path. False, with
// long_path empty, for any other form (a "\\.\" device path among them) or when the
// result and its NUL do not fit into capacity.
bool build_long_path(wchar_t* long_path, const wchar_t* dos_path, size_t capacity);

// path := folder, a backslash, name. False, with path untouched, when the result and its
// NUL do not fit into capacity. path may not overlap folder or name.
bool join_folder_and_name(wchar_t* path, const wchar_t* folder, const wchar_t* name,
                          size_t capacity);
