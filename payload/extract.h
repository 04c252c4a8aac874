// Unpacking of the entry list into the target directory, and the creation of the
// directories above each file with a table of those known to exist.
#pragma once

#include <windows.h>

// Nested instance: reads the entry list's first name only and sets entry_name,
// entry_path, main_module_path and main_module_name from it; nothing is created or written,
// no other entry is read. A list without entries, a name longer than 1,023 units or one
// that would lead outside the target directory (is_entry_name_inside) ends the process
// with the decode message.
void read_main_module_name();

// Parent: reads the whole entry list (opened by open_payload_for_unpack). Creates the
// target directory as a private one (ending the process when that name exists already),
// writes every entry below it and returns at the terminator. Writes entry_name,
// entry_path, main_module_path and main_module_name (from the first entry),
// write_buffer and the directory table; during a cache fill (is_cache_record_open) it
// hands every directory it makes below the target directory and every file it writes,
// with its size and digest, to the cache's record. A name longer than 1,023 units, a name
// that would lead outside the target directory (checked before anything is made for
// it), a list without entries, or a file that cannot be created or written ends the
// process with its message.
void unpack_payload();

// What a fatal end of the parent's unpacking does before its report: from the moment the
// target directory has been made until unpack_payload returns, a fatal report first runs
// remove, which must stop the unpacking and delete target_directory (the run's cleanup,
// which a layer above owns). every_failure: on every fatal report (a cache fill's working
// directory, which never outlives its start); otherwise only when a write or an open of an
// entry fails because the disk is full (is_disk_full_error): a fresh directory keeps what
// it wrote on every other failure. The report's line and status stay what they are.
// remove nullptr (as at start): nothing is removed. Writes unpack_failure_removal and
// unpack_removal_on_every_failure.
void set_unpack_failure_removal(void (*remove)(), bool every_failure);

// True for the codes of a full disk or quota: ERROR_DISK_FULL (112) and
// ERROR_HANDLE_DISK_FULL (39).
bool is_disk_full_error(DWORD code);

// Makes sure the directories above the file at path exist. True when its parent exists,
// is known, or was created.
bool create_parent_directories(const wchar_t* path);

// True when the directory exists, was created, is in the table, or is a drive designator.
bool create_directory_cached(const wchar_t* path);
