// The launcher's own executable path in two cached forms, and the normalisation that
// makes two executables' paths comparable: the final path without its \\?\ prefix, with
// the directory part in short (8.3) form.
#pragma once

#include <cstddef>

// In place: the directory part (before the last backslash) becomes its short form, the
// last component stays. Unchanged when there is no short form. Ends abnormally when
// memory cannot be had or the result does not fit.
void shorten_directory_part(wchar_t* path, size_t capacity);

// In place: the final path of an existing file, with "\\?\" of a drive path removed and
// "\\?\UNC\" turned into "\\". Unchanged when the file cannot be opened. Ends abnormally
// when the final path does not fit.
void resolve_final_path(wchar_t* path, size_t capacity);

// exe_path_resolved (canonical) or exe_path_raw (as GetModuleFileNameW gives it) of
// launcher_state, each computed on its first request only. Callers never write it.
// Ends abnormally when the system gives no path or one that does not fit.
const wchar_t* get_exe_path(bool resolved);

// Removes the first `count` units of path, shifting the rest to its start.
void remove_leading_units(wchar_t* path, size_t count, size_t capacity);

// The prefix rules alone: "\\?\X:..." loses "\\?\", "\\?\UNC\..." becomes "\\...".
void strip_final_path_prefix(wchar_t* path, size_t capacity);
