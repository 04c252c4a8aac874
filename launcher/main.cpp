// The launcher's entry: a wide GUI program that draws nothing. wWinMain reads as the
// run order of both roles, one call per step.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "child/launch.h"
#include "child/module_entry.h"
#include "child/run_end.h"
#include "launcher/cache_run.h"
#include "launcher/console_control.h"
#include "launcher/instance.h"
#include "launcher/progress_display.h"
#include "launcher/target_directory.h"
#include "paths/environment.h"
#include "paths/exe_path.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"
#include "payload/extract.h"
#include "payload/payload_descriptor.h"
#include "payload/payload_reader.h"

namespace {
// The raw own path cut at its last backslash: D:\tool.exe gives D:.
void set_exe_directory() {
    copy_wide_bounded(launcher_state.exe_directory, get_exe_path(false), EXE_PATH_CAPACITY);
    wchar_t* last_backslash = wcsrchr(launcher_state.exe_directory, L'\\');
    if (last_backslash != nullptr)
        *last_backslash = L'\0';
}

void register_console_control_handler() {
    if (!SetConsoleCtrlHandler(console_event_entry, TRUE))
        fatal_message(REGISTER_HANDLER_MESSAGE);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = __argc;
    wchar_t** argv = __wargv;
    (void)SetDllDirectoryW(L"");  // nothing to fall back to; the result is not examined
    bool nested = detect_nested_instance();
    if (!nested)
        mark_parent_instance();
    choose_target_spec();  // the packer's spec, else the default; the same in every instance
    bool cache_run = choose_cache_run(nested);
    bool expanded = expand_target_spec();
    make_target_directory_full();
    set_payload_from_descriptor();
    bool program_mode = (descriptor_launch_flags() & LAUNCH_FLAG_PROGRAM_MODE) != 0;
    if (!expanded)
        fatal_spec_expansion(chosen_target_spec());
    if (cache_run)
        name_cache_directory();
    launcher_state.program_mode = program_mode;
    if (!nested)
        register_console_control_handler();
    if (cache_run && !nested) {
        prepare_cache_run(default_target_spec());
    } else {
        set_unpack_failure_removal(end_run_for_event, false);  // a full disk keeps nothing
        open_payload();
        if (!nested)
            start_progress_display();
        if (unpack_payload(nested))
            return program_mode ? static_cast<int>(run_program_nested())
                                : run_main_module(argc, argv);
        end_progress_display();
        close_payload();
    }
    set_exe_directory();
    set_environment_value(DIRECTORY_VARIABLE, launcher_state.exe_directory);
    set_environment_value(ORIGINAL_ARGV0_VARIABLE, argv[0]);
    set_environment_value(EXECUTABLE_VARIABLE, get_exe_path(false));
    return static_cast<int>(program_mode ? launch_program() : launch_child());
}
