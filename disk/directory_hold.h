// The run's hold on its target directory: a handle without delete sharing, which every
// process of the run holds (the child inherits it), so that no later start's sweep
// removes a directory that a live process of the run still uses.
#pragma once

#include <cstddef>

#include "disk/private_directory.h"

constexpr size_t NT_PATH_CAPACITY = 4104;  // a 4,095-unit path behind the "\??\UNC" prefix

// Writes the system's own form of the full path dos_path into nt_path: "\??\" before a
// drive path or behind a "\\?\" or "\\.\" prefix, "\??\UNC\" for a "\\server\share"
// path. False, with nt_path empty, for any other form or when the result and its NUL do
// not fit into capacity.
bool build_nt_path(wchar_t* nt_path, const wchar_t* dos_path, size_t capacity);

// What the creation below needs from the system's libraries, found beforehand so that
// the creation itself makes no loader call (it runs inside a step of the unpack guard).
// Filled in place and passed by reference: its descriptor points into its own storage.
struct LockedDirectoryRequest {
    PrivateSecurity security;
    void* nt_create_file;  // ntdll's NtCreateFile
};

// Fills request; false when the security calls or NtCreateFile cannot be had or fail.
bool prepare_locked_private_directory(LockedDirectoryRequest* request);

// Creates the directory at path as a private one (full access for the token's user
// alone, inherited below) and holds it in the same step, so that no moment exists in
// which a sweep could find it unheld. Writes run_lock. False when something of that name
// exists already or the directory cannot be made so. The form without a request prepares
// one first.
bool create_locked_private_directory(const wchar_t* path, const LockedDirectoryRequest& request);
bool create_locked_private_directory(const wchar_t* path);

// Gives up the run's hold before the parent deletes its own directory. Safe on any
// thread; only the first call closes the handle.
void release_run_lock();
