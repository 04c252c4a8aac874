// Unpacking of the entry list into the target directory, and the creation of the
// directories above each file with a table of those known to exist.
#pragma once

// Reads the entry list. Nested: stops right after the first name has set main_module_path
// and returns true; nothing is created or written. Parent: creates the target directory as
// a private one (ending the process when that name exists already), writes every entry
// below it and returns false at the terminator. Writes entry_name, entry_path,
// main_module_path, main_module_name (the first entry's name), write_buffer and the
// directory table; during a cache fill (is_cache_record_open) it hands every directory it
// makes below the target directory and every file it writes, with its size and digest,
// to the cache's record. A name longer than 1,023 units,
// a name that would lead outside the target directory (is_entry_name_inside; checked in
// both roles before anything is made for it), a list without entries, or a file that
// cannot be created or written ends the process with its message.
bool unpack_payload(bool nested);

// Makes sure the directories above the file at path exist. True when its parent exists,
// is known, or was created.
bool create_parent_directories(const wchar_t* path);

// True when the directory exists, was created, is in the table, or is a drive designator.
bool create_directory_cached(const wchar_t* path);
