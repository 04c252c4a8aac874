// The completion record of a cache directory: written last into a filled working
// directory, it names the payload and lists every file and directory below it with its
// size, so that a later start can check the cache with one query per entry and without
// decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>

// The record's name at the top of the cache directory. A bundle whose own files include
// one of this name is not cached (write_cache_record refuses).
constexpr wchar_t CACHE_RECORD_NAME[] = L".zorble-onefile-cache";
// Larger records are not the launcher's: a listing of 1 million entries fits.
constexpr uint64_t CACHE_RECORD_MAX_BYTES = 64ull * 1024 * 1024;

// Lists the tree below directory (a full path) and writes the record into it: the
// payload id, main_module_name (the main module's path relative to directory) and each
// entry's relative name and size. Uses write_buffer as its staging area. False when the
// tree cannot be listed or the record cannot be created (one exists already) or written.
bool write_cache_record(const wchar_t* directory, uint64_t payload_id,
                        const wchar_t* main_module_name);

// True when directory holds a record of this launcher's form that names payload_id, and
// every entry it lists is present as itself (no link, no directory in place of a file or
// the other way) with the listed size. Copies the record's main module name into
// main_module_name (capacity units). One attribute query per entry; nothing is decoded.
bool is_cache_complete(const wchar_t* directory, uint64_t payload_id, wchar_t* main_module_name,
                       size_t capacity);

// True when directory holds a record file that begins with this launcher's form, whatever
// payload it names: the sign that a directory is a cache the launcher filled.
bool has_cache_record(const wchar_t* directory);
