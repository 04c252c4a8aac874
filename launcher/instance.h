// Which role this process has: a nested instance runs below a live parent instance of the
// same executable, named in ZORBLE_ONEFILE_PARENT; every other process is a parent.
#pragma once

// True when ZORBLE_ONEFILE_PARENT names a running process whose canonical image path
// equals this one's and whose mapped image is this one's (runs_same_image). Every failure
// on the way gives false, silently. May fill exe_path_resolved.
bool detect_nested_instance();

// Removes the three cached token variables and publishes this process's id, as plain
// digits, in ZORBLE_ONEFILE_PARENT.
void mark_parent_instance();
