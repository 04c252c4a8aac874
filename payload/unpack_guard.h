// Lets the console handler's cleanup stop the unpacking on the main thread, so that no
// file is written into the target directory after the cleanup has deleted it.
#pragma once

// Brackets one step that writes to disk (creating a file, writing a piece). Once the
// unpacking has been stopped, begin_unpack_step never returns: the process is about to
// be ended by the system's default handling of the event.
void begin_unpack_step();
void end_unpack_step();

// Waits for a step in progress to end, closes launcher_state.entry_file (the file being
// written, opened and closed only inside steps) and stops every later step. Safe on any
// thread.
void stop_unpacking();
