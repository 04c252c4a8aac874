// The target directory's expanded spec made a full path, once, before anything uses it.
#pragma once

// Replaces launcher_state.target_directory with its full path (GetFullPathNameW: the
// current directory in front of a relative name, dot components and slashes resolved).
// Ends the process abnormally when the result is empty or does not fit.
void make_target_directory_full();
