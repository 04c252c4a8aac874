// The two views of the progress display, each run on the display's thread until
// launcher_state.progress.unpack_ended is set (launcher/progress_display.h).
#pragma once

constexpr wchar_t PROGRESS_WINDOW_CLASS[] = L"ZorbleOnefileProgress";
// A message of the progress window: its result is the bar's position, 0..PROGRESS_RANGE,
// as PBM_GETPOS gives it from the bar itself. For tests and tools that look at the window.
constexpr unsigned PROGRESS_GET_POSITION_MESSAGE = 0x8000 + 0x2F0;  // WM_APP + 0x2F0

// Shows the window with name in its title and its line, and runs its message loop. Gives
// false, having shown nothing, when the window calls cannot be had (no user32 or
// comctl32, no display): the run then goes on without a display.
bool run_progress_window(const wchar_t* name);

// Draws "Preparing <name>… 42 %" on standard error, a console, until the unpack has
// ended, then erases it.
void run_progress_line(const wchar_t* name);

// The display name from the image's version information and path (progress_text.h).
void read_display_name(wchar_t* name);
