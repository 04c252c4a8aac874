// The target directory: the spec chosen (the packer's or the default), its expansion, and
// its full path, once, before anything uses it.
#pragma once

// Copies the spec that the packer patched into the payload descriptor into
// launcher_state.target_spec; empty when it chose none. Ends the process abnormally when
// the descriptor's spec has no end within its room (a damaged image).
void choose_target_spec();

// The spec in use: target_spec, or the default spec when it is empty.
const wchar_t* chosen_target_spec();

// Expands the spec in use into launcher_state.target_directory. The default spec as ever:
// the result tells whether it expanded, and the caller names the spec only after
// make_target_directory_full. A spec of the packer's must expand (with the own module path
// for {PROGRAM...}) to a plain full path (is_plain_full_path); otherwise this ends the
// process at once through fatal_spec_expansion, naming the unexpanded spec.
bool expand_target_spec();

// Replaces launcher_state.target_directory with its full path (GetFullPathNameW: the
// current directory in front of a relative name, dot components and slashes resolved).
// Ends the process abnormally when the result is empty or does not fit.
void make_target_directory_full();
