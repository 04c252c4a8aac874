// Expansion of path specs: text with placeholders in braces ({TEMP}, {PID}, {RANDOM}, ...)
// for run-time values. The generated tokens are cached in environment variables so that a
// parent instance and every nested instance below it expand a spec to the same text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/payload_descriptor_layout.h"
#include "format/spec_tokens.h"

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

// The same for a spec that the packer chose: {PROGRAM}, and so {PROGRAM_BASE} and
// {PROGRAM_DIR}, take the launcher's own module path (get_exe_path(false), a "\\?\"
// prefix removed) instead of argv[0] as typed, which a start through PATH makes a bare
// name. Ends the process abnormally where that path can't be had.
bool expand_pack_time_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// The spec of a launcher whose packer chose none (DEFAULT_TARGET_SPEC as wide text).
const wchar_t* default_target_spec();

// The spec that a launcher marked for cache mode without a spec of its own uses
// (DEFAULT_CACHE_FOLDER_SPEC as wide text).
const wchar_t* default_cache_folder_spec();

// The token table's rule for a token name (NUL-terminated, any ASCII case); null for a
// name outside the table.
const SpecTokenRule* spec_token_of(const wchar_t* name);

// Appends the path of the shell folder folder_id (a CSIDL value) to output. False, with
// the output unchanged, when the shell gives anything but S_OK.
bool append_known_folder(wchar_t* output, int folder_id, size_t capacity);

// The eleven base64url characters (and a NUL) that the xorshift32 generator gives for a
// seed; a seed of 0 counts as 1.
void make_random_token(wchar_t* token, uint32_t seed);

// The microseconds within the second of a count of 100 ns intervals, as six digits.
void format_time_us(wchar_t* text, int64_t intervals);
