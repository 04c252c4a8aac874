// The sweep beside the cache directory: working directories that killed fills and
// replacements left, and the cache directories of other payloads of the same program
// (after an update). Parent instance in cache mode only, step by step while the child
// runs, after the sweep of ended runs.
#pragma once

// Starts listing the folder of cache_directory; finds nothing outside cache mode or when
// the folder cannot be listed. Writes the listing launcher_state.cache_sweep.
void begin_cache_sweep();

// Looks at the next listed name and removes that directory when it has a working
// directory's name, or a cache directory's name other than this payload's and a record
// that names this program (main_module_name and cache_folder_spec); and when it is a real
// directory, this user's private one, and held by no process. It holds the directory
// first (hold_unheld_private_directory), renames it aside through that hold and only then
// deletes it, so no start ever runs from a directory while it is deleted. Anything else
// stays quietly. Returns false, with the listing closed, when no name is left or this
// start has removed its share.
bool cache_sweep_next_candidate();
