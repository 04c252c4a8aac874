// The target directory: the plan's spec, its expansion, and its full path, once, before
// anything uses it; and the directory of a fresh run that a cache falls back to.
#pragma once

// Expands run_plan.target_spec into launcher_state.target_directory. The default spec (and
// a nested instance's below a parent that runs fresh) as ever: the result tells whether it
// expanded, and the caller names the spec only after make_target_directory_full. A spec
// of the packer's (or the cache's default) must expand (with the own module path for
// {PROGRAM...}) to a plain full path (is_plain_full_path); otherwise this ends the
// process at once through fatal_spec_expansion, naming the unexpanded spec.
bool expand_target_spec();

// Replaces launcher_state.target_directory with its full path (GetFullPathNameW: the
// current directory in front of a relative name, dot components and slashes resolved).
// Ends the process abnormally when the result is empty or does not fit.
void make_target_directory_full();

// The directory of a fresh fallback run: spec (a spec of the default's form) expanded and
// made full into directory (PATH_CAPACITY units). Ends the process through
// fatal_spec_expansion when it does not expand, abnormally when its full path does not fit.
void build_fresh_directory(wchar_t* directory, const wchar_t* spec);
