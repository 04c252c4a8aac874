// A directory held: a handle without delete sharing, so that no other process renames or
// removes the directory while the handle is open. Three ways to come by one: created held
// (a run's new directory), opened held (a directory the run uses), found unheld (one that
// a sweep or a replacement may take, because no process holds it). The run's hold lives
// in run_lock; every process of the run holds it (the child inherits it), so that no later
// start's sweep removes a directory that a live process of the run still uses.
#pragma once

#include <windows.h>

#include <cstddef>

#include "disk/private_directory.h"

constexpr size_t NT_PATH_CAPACITY = 4104;  // a 4,095-unit path behind the "\??\UNC" prefix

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

// Opens the existing directory at path as itself (the link itself, where it is one),
// inheritable, with read control and listing access and without delete sharing: others
// may read and write below it, but no process renames or removes it while the handle is
// open. INVALID_HANDLE_VALUE when it cannot be opened, the system's code in
// GetLastError. Checks nothing of what it opened.
HANDLE open_held_directory(const wchar_t* path);

// Makes directory, a handle from open_held_directory, the run's hold in run_lock; a hold
// that run_lock had before is closed (a directory this run no longer uses).
void keep_run_lock(HANDLE directory);

// Opens the directory at path as itself with delete access and without delete sharing,
// when no process holds it, and keeps it open when it is a real directory (no link the
// system shows) owned by this user with the launcher's private access list (the sweeps'
// rules); else INVALID_HANDLE_VALUE. While the handle is open no start can take its hold
// (which refuses to share deletion) and no other process can rename or remove it; the
// handle itself may rename it (FileRenameInfo).
HANDLE hold_unheld_private_directory(const wchar_t* path);
// The same test, the handle closed again.
bool is_unheld_private_directory(const wchar_t* path);

// Gives up the run's hold before the parent deletes its own directory. Safe on any
// thread; only the first call closes the handle.
void release_run_lock();
