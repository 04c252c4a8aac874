// The progress display's decisions and texts, apart from the window and the console so
// that they are tested from tables: whether a display is shown and which, the name it
// shows, the position and the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/launcher_state.h"

// The display's name ("Preparing <name>…"), its NUL included; a longer one is cut.
constexpr size_t PROGRESS_NAME_CAPACITY = 128;
// "Preparing ", the name, "… 100 %" and the NUL.
constexpr size_t PROGRESS_LINE_CAPACITY = PROGRESS_NAME_CAPACITY + 24;
// The bar's range: tenths of a per cent.
constexpr int PROGRESS_RANGE = 1000;

struct ProgressConditions {
    bool never_chosen;         // packed with --progress never
    const wchar_t* variable;   // ZORBLE_ONEFILE_PROGRESS's value, or nullptr when not set
    uint64_t total_bytes;      // from the descriptor; 0 when the packer wrote none
    bool windowed_image;       // the image's subsystem is the GUI one
    bool stderr_is_console;    // standard error is a console, not a file or a pipe
};

// A window for a windowed image, a line for a console image whose standard error is a
// console; none when the pack or the variable ("0") turned it off or no total is known.
ProgressDisplayKind choose_progress_display(const ProgressConditions& conditions);

// written against total in 0..PROGRESS_RANGE; PROGRESS_RANGE once written reaches total.
int progress_position(uint64_t written, uint64_t total);

// The name to show: description (the version information's FileDescription) when it has
// text, else product (ProductName), else the file name of exe_path without its ".exe"
// (any letter case). nullptr counts as empty. Cut to PROGRESS_NAME_CAPACITY - 1 units.
void choose_display_name(wchar_t* name, const wchar_t* description, const wchar_t* product,
                         const wchar_t* exe_path);

// "Preparing <name>…" into text (PROGRESS_LINE_CAPACITY units).
void build_preparing_text(wchar_t* text, const wchar_t* name);

// "Preparing <name>… 42 %" into line (PROGRESS_LINE_CAPACITY units), percent 0..100.
void build_progress_line(wchar_t* line, const wchar_t* name, int percent);
