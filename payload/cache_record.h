// The completion record of a cache directory: fed by the unpack as it writes each entry
// and written last into a filled working directory, it names the payload and the program
// and lists every file and directory of the bundle with its size and every file's
// digest, so that a later start can check the cache with one query per entry and without
// decoding anything, and the first start after a restart of the system can check the
// contents that a power cut may have lost.
#pragma once

#include <cstddef>
#include <cstdint>

// The record's name at the top of the cache directory. A bundle whose own files include
// one of this name is not cached (write_cache_record refuses).
constexpr wchar_t CACHE_RECORD_NAME[] = L".zorble-onefile-cache";
// Larger records are not the launcher's: a listing of 1 million entries fits.
constexpr uint64_t CACHE_RECORD_MAX_BYTES = 64ull * 1024 * 1024;
// Where the boot time of the record's last content check lies in its bytes: behind the
// 8-byte form mark and the payload id.
constexpr size_t CACHE_RECORD_BOOT_OFFSET = 16;

// Starts the entry list of a fill: from here on the unpack hands every directory it makes
// and every file it writes to the record. Writes the cache_record_ fields.
void begin_cache_record();
// True between begin_cache_record and write_cache_record (or discard_cache_record).
bool is_cache_record_open();
// One directory of the bundle, by its name relative to the target directory.
void record_cache_directory(const wchar_t* relative_name);
// One file of the bundle as the unpack wrote it: relative name, size and the XXH64 (seed
// 0) of its bytes. A list past CACHE_RECORD_MAX_BYTES or a failed allocation makes
// write_cache_record refuse.
void record_cache_file(const wchar_t* relative_name, uint64_t size, uint64_t digest);
// Drops the list without writing it.
void discard_cache_record();

// Writes the record into directory (a full path): the payload id, this boot's time,
// main_module_name (the first entry's name), folder_spec (the spec that names the cache's
// folder) and the entries handed over since begin_cache_record; the list is released.
// False when the record cannot be created (one exists already: the bundle's own file) or
// written, or the list did not fit.
bool write_cache_record(const wchar_t* directory, uint64_t payload_id,
                        const wchar_t* main_module_name, const wchar_t* folder_spec);

// True when directory holds a record of this launcher's form that names payload_id, and
// every entry it lists is present as itself (no link, no directory in place of a file or
// the other way) with the listed size. Copies the record's main module name into
// main_module_name (capacity units). One attribute query per entry; nothing is decoded.
// When the record's boot time is not this boot's (the system was started again since the
// fill or the last such check, and a power cut may have lost what was not yet on disk),
// every file is read and must match its digest; the record then takes this boot's time.
bool is_cache_complete(const wchar_t* directory, uint64_t payload_id, wchar_t* main_module_name,
                       size_t capacity);

// True when directory holds a record of this launcher's form, of whatever payload, that
// names the program main_module_name with its folder folder_spec: the sign that the
// directory is a cache of another version of this program.
bool is_cache_of_program(const wchar_t* directory, const wchar_t* main_module_name,
                         const wchar_t* folder_spec);

// After the system refused to load or start main_module_path with error: when the module
// lies in the cache directory and the error says that the image is damaged (what a power
// cut makes of a file whose size survived and whose bytes did not), the record's form
// mark is cleared, so that every later check fails and the next start repairs the cache.
// Returns either way; the caller reports the failure.
void note_main_module_failure(unsigned long error);
