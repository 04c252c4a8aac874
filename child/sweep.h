// The sweep of directories that ended runs left behind (killed, crashed, cut off by the
// end of a session) in the folder of this run's own target directory. Parent instance
// only, step by step while the child runs.
#pragma once

// True when name has the exact form of the default spec's directory name:
// "onefile_", 1 to 10 decimal digits, "_", 6 decimal digits, "_", then 11 characters of
// A-Z a-z 0-9 - _, and nothing after them. Builds that form into launcher_state.
bool is_launcher_directory_name(const wchar_t* name);

// Starts listing the folder of target_directory for the names that the last component of
// the run's spec (the plan's, when the packer chose it for a fresh run; else the default
// one, where fresh runs and a cache's fresh fallback lie) can produce
// (build_sweep_pattern). Writes the form and the listing launcher_state.sweep;
// quietly finds nothing when the folder cannot be listed or the spec's last component
// has no per-run token.
void begin_sweep();

// Looks at the next listed name and removes that directory when it is a real directory
// (no link, junction or file), this user's launcher's private directory, and held by no
// process; anything else, and whatever cannot be removed now, stays quietly. Returns
// false, with the listing closed, when no name is left or this start has removed its
// share. Writes launcher_state.sweep.
bool sweep_next_candidate();
