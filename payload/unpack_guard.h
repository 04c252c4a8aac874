// The stop protocol between the unpacking and a console event's cleanup, so that no file
// is written into the target directory after the cleanup has deleted it.
//
// What the handler does (stop_unpacking): it sets launcher_state.unpack_stop_requested,
// which any thread of the unpacking may poll without a lock, then takes unpack_lock
// exclusively, closes the file being written, marks the unpacking stopped and lets go.
// It waits only for the step in progress, and a step holds unpack_lock only across file
// system calls on the target tree (CreateDirectoryW, NtCreateFile, CreateFileW, WriteFile,
// CloseHandle): never across a loader call (LoadLibrary*, GetModuleHandle*,
// GetProcAddress, a first call into shell32 or advapi32), a process start or a wait for
// another thread. Whatever such calls a step needs are made before begin_unpack_step.
// The main thread calls it too, outside any step, when a fatal report of the unpacking
// removes what it wrote (extract.h): the failing step is ended before the report.
// Threads that decode or write for the unpacking stop once they see the request and are
// joined by the thread that started them; the handler never waits for them: it ends the
// process after its cleanup.
#pragma once

// Brackets one step that writes to disk (creating a directory or a file, writing a piece,
// closing it). Once the unpacking has been stopped, begin_unpack_step never returns: the
// process is about to be ended by the handler.
void begin_unpack_step();
void end_unpack_step();

// Sets unpack_stop_requested, waits for a step in progress to end, closes
// launcher_state.entry_file (the file being written, opened and closed only inside steps)
// and stops every later step. Safe on any thread.
void stop_unpacking();
