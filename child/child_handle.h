// The child's process handle, shared between the main thread and a console handler's
// thread: its publication, its use counted under one lock, and the stop of later starts.
// child_process_lock is held only for a few field updates, never across a process start
// or a wait, so that a handler taking it cannot be held up by a start that never returns.
#pragma once

#include <windows.h>

// Makes a child through create_suspended, which starts the process with CREATE_SUSPENDED
// (its main thread not yet running) and returns what CreateProcessW filled in, and
// publishes its handle with the main thread counted as its first user; only then is the
// child's thread resumed, and then its start job released (child_start_job.h: until then
// the parent's death ends the child too). The creation itself runs outside child_process_lock. When the
// launch has been stopped before the creation, nothing is created; when it is stopped
// during the creation, the suspended child is terminated before it runs any of its code.
// Either way the main thread is then parked, the process about to end; create_suspended
// parks it too, instead of reporting, when its creation fails after a stop. Writes
// child_process and child_process_users.
void create_and_publish_child(PROCESS_INFORMATION (*create_suspended)());

// Takes the child's handle for use: returns it (or nullptr when there is none) and counts
// this thread as a user, so that no other thread closes it meanwhile.
HANDLE acquire_child_process();

// Ends this thread's use of the handle; the last user closes it and clears child_process.
void release_child_process();

// Makes sure no child runs from now on that the cleanup after this call cannot find: a
// child published before is found by acquire_child_process, one whose creation is in
// progress is terminated by the main thread before it runs. Returns at once (the lock is
// held only briefly by any thread). Safe on any thread; writes child_launch_stopped.
void stop_child_launch();

// Records the exit status of child, which has ended, as the child's own status
// (child_status_known, child_status), unless a cleanup terminated it or its status can't be
// read. Safe on any thread.
void record_child_end(HANDLE child);
