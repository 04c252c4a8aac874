// The names of a payload's cache directory and of the working directories beside it, and
// the check that a cache directory may be used: what a start learns about it before
// anything is loaded from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

constexpr size_t PAYLOAD_ID_DIGITS = 16;

// Appends a backslash and the payload id as 16 lower-case hexadecimal digits to base,
// which holds capacity units; aborts when it does not fit.
void append_cache_directory_name(wchar_t* base, uint64_t payload_id, size_t capacity);

// The most units that build_work_directory puts behind the cache directory's path.
constexpr size_t WORK_DIRECTORY_SUFFIX_MAX_UNITS = 6 + 10 + 1 + 16;

// A working directory's full path in work: the cache directory's path, ".work-", this
// process's id in decimal, "-" and 16 hexadecimal digits of the performance counter.
// Aborts when it does not fit.
void build_work_directory(wchar_t* work, const wchar_t* cache_directory, size_t capacity);

// 16 lower-case hexadecimal digits and nothing else.
bool is_cache_directory_name(const wchar_t* name);
// A cache directory's name followed by ".work-", 1 to 10 decimal digits, "-" and 16
// hexadecimal digits, and nothing else.
bool is_work_directory_name(const wchar_t* name);

enum class CacheState {
    sound,    // checked and held: run from it
    missing,  // nothing of that name: fill it
    damaged,  // this user's private directory, but not complete: replace it
    foreign,  // a link, a file, another owner or access list: never used or removed
};

// Opens the cache directory (the link itself, where it is one), checks it and, when it is
// sound, keeps the handle in run_lock without delete sharing and inheritable, so that no
// start renames or removes it while this run uses it. Copies the recorded main module
// name into main_module_name (capacity units) when sound.
CacheState open_cache_directory(const wchar_t* cache_directory, uint64_t payload_id,
                                wchar_t* main_module_name, size_t capacity);
