// Cache mode: the bundle is unpacked once into a directory of its payload's own and
// reused by every later start that finds it sound.
#pragma once

#include <cstddef>

// True when this process runs from the payload's cache directory: a parent of a launcher
// packed for cache mode, or a nested instance below such a parent when that parent runs
// from the cache (a parent that had to run fresh has stored the random token, which the
// cache's spec never uses). Called after choose_target_spec: for a nested instance whose
// parent runs fresh it empties target_spec, so that the default spec gives the parent's
// directory; in cache mode without a spec of the packer's it puts a default below the
// local application-data folder there.
bool choose_cache_run(bool nested);

// Appends the cache directory's last component (the payload id) to the full
// target_directory and remembers the result in cache_directory; from here on the cleanup
// keeps target_directory.
void name_cache_directory();

// Parent in cache mode, before the child starts: makes target_directory a directory that
// holds the whole bundle and that this run holds, and sets main_module_path in it. Reuses
// the cache directory when it is sound; fills it when it is missing; replaces it when it
// is this user's but damaged and no process uses it; otherwise (in use and damaged, or
// not this user's private directory, or the fill could not be put in place) unpacks into
// a fresh per-run directory of fresh_spec, which the run removes at its end as today. The
// payload is closed afterwards. Ends the process as the unpacking does.
void prepare_cache_run(const wchar_t* fresh_spec);
