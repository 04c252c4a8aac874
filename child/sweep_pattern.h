// The names that a target-directory spec's last component can produce: its literal text
// and the text of its other tokens as this run expands them, with a class of characters
// for each per-run token. The sweep removes only directories of such names.
#pragma once

#include <cstddef>

// Builds the form of spec (empty: the default spec; pack_time: the packer's, whose
// {PROGRAM...} tokens take the own module path) into sweep_pieces, sweep_piece_count and
// sweep_name_text of launcher_state. Only what follows the last backslash or slash of the
// expanded text counts. False, with no form, when the spec can't be expanded or its last
// component has no per-run token: then every run has the same name and no other run's
// directory can be told by it.
bool build_sweep_pattern(const wchar_t* spec, bool pack_time);

// True when name has the built form as a whole: literal text exactly, each per-run token
// the units of its sweep width in the token table (format/spec_tokens.h).
bool matches_sweep_pattern(const wchar_t* name);

// The literal text that every name of the form begins with (for the folder's listing),
// into prefix of capacity units.
void copy_sweep_prefix(wchar_t* prefix, size_t capacity);
