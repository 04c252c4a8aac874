// The parent's wait for its child, during which it listens for the end of the session and
// sweeps the directories that ended runs left behind.
#pragma once

#include <windows.h>

// Returns when child has ended. Meanwhile sweeps one candidate at a time, makes the
// session window once the child has run for a moment (where a window can be made) and
// dispatches its messages between the sweep's steps; once the child has ended, sweeps
// what is left of this start's share before returning. The end of a session may run the
// end of the run from inside this wait.
void wait_for_child_to_end(HANDLE child);
