// Cache mode: the bundle is unpacked once into a directory of its payload's own and
// reused by every later start that finds it sound.
#pragma once

#include <cstddef>

// Appends the cache directory's last component (the payload id) to the full
// target_directory and remembers the result in cache_directory; from here on the cleanup
// keeps target_directory.
void name_cache_directory();

// Parent in cache mode, before the child starts: makes target_directory a directory that
// holds the whole bundle and that this run holds, and sets main_module_path in it. Reuses
// the cache directory when it is sound; fills it when it is missing; replaces it when it
// is this user's but damaged and no process uses it; otherwise (in use and damaged, or
// not this user's private directory, or the fill could not be put in place) unpacks into
// a fresh per-run directory of run_plan.fallback_spec, which the run removes at its end as
// today. The payload is closed afterwards. Ends the process as the unpacking does.
void prepare_cache_run();
