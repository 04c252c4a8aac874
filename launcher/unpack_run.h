// A parent's unpack of the whole bundle into target_directory, with the progress display,
// into a fresh directory or a cache fill's working directory.
#pragma once

// Fresh directory: opens the payload with its workers, shows the progress display while
// unpack_payload runs, and closes the payload. A full disk keeps nothing (the run's
// cleanup removes the directory before the report); other failures keep what was written.
// Ends the process as the unpacking does.
void unpack_fresh();

// Cache fill: as unpack_fresh, into the working directory in target_directory, with the
// cache's record open (begin_cache_record), and every fatal end of the unpack removes the
// working directory first.
void unpack_cache_fill();
