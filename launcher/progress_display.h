// The progress display of a parent's unpack: a small window for a windowed program, one
// line on standard error for a console program whose standard error is a console; so that
// a start that unpacks for seconds shows what it does.
//
// Thread. start_progress_display (main thread, right before a parent writes the bundle:
// a fresh run, a cache fill or its fresh fallback; never a warm cache start, never a nested
// instance) starts one thread when a display may be shown (progress_text.h decides). It
// first waits for launcher_state.progress.unpack_ended, up to WINDOW_DELAY_MS (500 ms) for
// the window or LINE_DELAY_MS (1 s) for the line; an unpack that ends sooner leaves it
// having loaded, drawn and written nothing. Otherwise it shows the display and redraws it
// every REDRAW_MS (50 ms, the line every 100 ms) from launcher_state.unpacked_bytes, an
// atomic counter that the unpack's writer adds to after each piece. It takes no lock: it
// reads that counter, the event and fields the main thread set before starting it. The
// window's libraries (user32, gdi32, comctl32) are loaded on this thread, only when the
// window is shown; the unpack's steps and the console handler never wait for the loader
// (unpack_guard.h), and the unpack never waits for this thread.
//
// Stop. end_progress_display (main thread, once the last byte is written and before the
// application starts) sets the event and waits for the thread, which destroys the window
// or erases the line within one redraw; the wait is bounded by PROGRESS_END_WAIT_MS, after
// which the run goes on and the thread ends with the process. Cancel, Esc or the window's
// close box end the run on the display's thread exactly as a Ctrl+C does
// (console_event_entry): the unpack stops, the directory is removed, the process ends with
// CONSOLE_EVENT_EXIT_STATUS, the application never starts. A console event while the
// display shows ends the run as without it; the thread ends with the process. The end of
// the session reaches the window as it reaches the session window (end_run_for_event).
//
// Memory. The thread's stack (a 1 MiB reservation, committed as used); once the window is
// shown, the libraries and the window's few objects, kept until the process ends; the
// line's text lives on the stack.
#pragma once

// Decides the display for this run and, where there is one, starts its thread. Writes
// launcher_state.progress and zeroes launcher_state.unpacked_bytes. Parent only.
void start_progress_display();

// Ends the display of start_progress_display: closes the window or erases the line before
// it returns. Does nothing when no display was started.
void end_progress_display();
