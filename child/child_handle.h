// The child's process handle, shared between the main thread and a console handler's
// thread: its publication, its use counted under one lock, and the stop of later starts.
#pragma once

#include <windows.h>

// Makes a child through create and publishes its handle, with the main thread counted as
// its first user. Under the lock, so that a console handler sees either no child and
// stops any later one, or the child that was made. When the launch has been stopped,
// parks the main thread instead and creates nothing. Writes child_process and
// child_process_users.
void create_and_publish_child(HANDLE (*create)());

// Takes the child's handle for use: returns it (or nullptr when there is none) and counts
// this thread as a user, so that no other thread closes it meanwhile.
HANDLE acquire_child_process();

// Ends this thread's use of the handle; the last user closes it and clears child_process.
void release_child_process();

// Makes sure no child starts from now on: waits for a creation in progress to be
// published, so that the cleanup finds that child. Safe on any thread; writes
// child_launch_stopped.
void stop_child_launch();
