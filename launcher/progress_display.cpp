// The progress display's start, its thread and its end.
#include "launcher/progress_display.h"

#include <windows.h>

#include <cstdlib>

#include "base/launcher_state.h"
#include "format/payload_descriptor_layout.h"
#include "launcher/progress_text.h"
#include "launcher/progress_view.h"
#include "paths/environment.h"
#include "payload/payload_descriptor.h"

extern "C" const unsigned char __ImageBase[];

namespace {
// The window waits half a second, the line a second: a start that is done by then shows
// nothing.
constexpr DWORD WINDOW_DELAY_MS = 500;
constexpr DWORD LINE_DELAY_MS = 1000;
// Once the unpack has ended the thread needs one redraw's time; the bound keeps a display
// whose calls hang from holding the application back for long.
constexpr DWORD PROGRESS_END_WAIT_MS = 5000;
constexpr SIZE_T PROGRESS_STACK_BYTES = 1024 * 1024;

bool is_windowed_image() {
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(__ImageBase);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(__ImageBase + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

bool is_stderr_console() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != nullptr && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode);
}

ProgressDisplayKind chosen_display_kind() {
    wchar_t* variable = get_environment_value(PROGRESS_VARIABLE);
    ProgressConditions conditions = {};
    conditions.never_chosen = (descriptor_launch_flags() & LAUNCH_FLAG_PROGRESS_NEVER) != 0;
    conditions.variable = variable;
    conditions.total_bytes = uint64_t{descriptor_unpacked_kib()} * 1024;
    conditions.windowed_image = is_windowed_image();
    // Asked only where the answer matters: a console handle is no windowed program's concern.
    conditions.stderr_is_console = !conditions.windowed_image && is_stderr_console();
    ProgressDisplayKind kind = choose_progress_display(conditions);
    free(variable);
    return kind;
}

DWORD WINAPI show_progress(void*) {
    ProgressDisplay& progress = launcher_state.progress;
    bool window = progress.kind == ProgressDisplayKind::WINDOW;
    if (WaitForSingleObject(progress.unpack_ended, window ? WINDOW_DELAY_MS : LINE_DELAY_MS) !=
        WAIT_TIMEOUT)
        return 0;  // a fast start: nothing loaded, nothing shown
    wchar_t name[PROGRESS_NAME_CAPACITY];
    read_display_name(name);
    if (window)
        (void)run_progress_window(name);  // without a window the run goes on as it is
    else
        run_progress_line(name);
    return 0;
}
}  // namespace

void start_progress_display() {
    ProgressDisplay& progress = launcher_state.progress;
    launcher_state.unpacked_bytes.store(0);
    progress.kind = chosen_display_kind();
    if (progress.kind == ProgressDisplayKind::NONE)
        return;
    progress.total_bytes = uint64_t{descriptor_unpacked_kib()} * 1024;
    progress.unpack_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (progress.unpack_ended == nullptr)
        return;  // no display; the run itself needs none
    progress.thread = CreateThread(nullptr, PROGRESS_STACK_BYTES, show_progress, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

void end_progress_display() {
    ProgressDisplay& progress = launcher_state.progress;
    if (progress.thread == nullptr)
        return;
    (void)SetEvent(progress.unpack_ended);  // a manual-reset event of this process: cannot fail
    (void)WaitForSingleObject(progress.thread, PROGRESS_END_WAIT_MS);
    // The event stays open: a thread that outlived the bound may still wait on it. A cache
    // fill's fresh fallback unpacks again with an event of its own.
    (void)CloseHandle(progress.thread);
    progress.thread = nullptr;
}
