// Expansion of path specs: text with placeholders in braces ({TEMP}, {PID}, {RANDOM}, ...)
// for run-time values. The generated tokens are cached in environment variables so that a
// parent instance and every nested instance below it expand a spec to the same text.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t TOKEN_NAME_CAPACITY = 1024;
constexpr size_t RANDOM_TOKEN_UNITS = 11;
constexpr int CSIDL_PROFILE_FOLDER = 0x0028;
constexpr int CSIDL_LOCAL_APPDATA_FOLDER = 0x001C;

// Expands spec into output (capacity units, NUL included). True when the whole spec was
// expanded. False for an unknown or empty token name, a '}' outside a token, literal text
// that does not fit, a shell folder or temporary directory that cannot be had; the output
// then holds the part expanded so far. A token text that does not fit, a missing argv[0]
// and a {PID} value that is not all digits end the process abnormally.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// Appends the path of the shell folder folder_id (a CSIDL value) to output. False, with
// the output unchanged, when the shell gives anything but S_OK.
bool append_known_folder(wchar_t* output, int folder_id, size_t capacity);

// The eleven base64url characters (and a NUL) that the xorshift32 generator gives for a
// seed; a seed of 0 counts as 1.
void make_random_token(wchar_t* token, uint32_t seed);

// The microseconds within the second of a count of 100 ns intervals, as six digits.
void format_time_us(wchar_t* text, int64_t intervals);
