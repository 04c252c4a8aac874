// What the parent does when the session or the console tells it that the run is over.
#pragma once

// Stops the unpacking and any later child start, then runs the cleanup of the child and
// the target directory (the child's grace time included). Safe on any thread; used by the
// console control handler, by the session window's end-of-session message, and on the
// main thread by a fatal report of a failed unpack (payload/extract.h), outside any step.
void end_run_for_event();
