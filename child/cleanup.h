// Removal of the child and the target directory when the child has ended or a console
// control event arrives.
#pragma once

#include <windows.h>

constexpr DWORD CHILD_GRACE_MS = 5000;
constexpr UINT TERMINATED_CHILD_EXIT_CODE = 0;
constexpr int DELETION_RETRIES = 20;
constexpr DWORD DELETION_PAUSE_MS = 100;

// Gives a running child 5,000 ms and then terminates it with exit code 0 (a child that
// ends within them has its status recorded by record_child_end); then, when
// cleanup_enabled is set, deletes the target directory with delete_directory_tree, retrying
// up to 20 times 100 ms apart while it still exists. Reports nothing. Safe on any thread;
// the deletions of two threads (the main one and a console handler's) take turns.
void cleanup_child_and_directory();

// Deletes the tree at directory with delete_directory_tree, retrying up to 20 times 100 ms
// apart while it still exists: another process (a start's sweep, a scanner) may hold a
// part of it open for a moment. Reports nothing.
void delete_directory_with_retries(const wchar_t* directory);
