// The target-directory spec that a pack may choose: the launcher's placeholder language
// ({TEMP}, {PID}, ...) checked before anything is written, its mode, and the default spec
// of a cache without --target-dir.
#pragma once

#include <optional>
#include <string>

#include "format/payload_descriptor_layout.h"
#include "format/spec_tokens.h"

// The descriptor's room less its NUL.
constexpr size_t TARGET_SPEC_MAX_UNITS = TARGET_SPEC_CAPACITY_UNITS - 1;

// Why spec can't be a pack-time target-directory spec, or nothing when it can: empty or
// longer than TARGET_SPEC_MAX_UNITS; an unknown or empty token, a '{' not closed before the
// next '{' or the end, a '}' outside a token; an unpaired surrogate; an empty, '.' or '..'
// component; a character Windows can't have in a path, a component that ends in a dot or
// blank or names a device (with tokens too: "NUL.{PID}" opens NUL);
// a start that is neither a drive (X:\) nor one of the tokens that give a full path
// (allowed_first in format/spec_tokens.h), which are refused anywhere else; a per-run token
// outside the last component. Forward slashes count as backslashes.
std::optional<std::string> find_target_spec_problem(const std::u16string& spec);

// The names, in braces and in the token table's order, of the tokens whose rule has chosen
// set (&SpecTokenRule::per_run, &SpecTokenRule::allowed_first), for messages: joined by
// ", ", the last by before_last.
std::string spec_token_list(bool SpecTokenRule::*chosen, const std::string& before_last);

// spec with every forward slash turned into a backslash: the form the image stores.
std::u16string normalised_target_spec(const std::u16string& spec);

// True when spec holds a per-run token: each run gets a directory of its own (fresh mode);
// without one the directory is the same for every run (cache mode).
bool has_per_run_token(const std::u16string& spec);

// The spec of --cache without --target-dir: {CACHE_DIR}\zorble-onefile\, the output
// file's name without a final ".exe", a hyphen and program_tag (what tells two programs
// of one output name apart). Throws PackError when that name can't be a folder's name in
// a spec (braces, a reserved character, a device name, nothing left).
std::u16string default_cache_spec(const std::u16string& output_file_name,
                                  const std::u16string& program_tag);
