// The launcher's entry: a wide GUI program that draws nothing. wWinMain reads as the
// run order of both roles, one call per step.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "base/run_plan.h"
#include "child/launch.h"
#include "child/module_entry.h"
#include "launcher/cache_run.h"
#include "launcher/console_control.h"
#include "launcher/instance.h"
#include "launcher/run_plan.h"
#include "launcher/target_directory.h"
#include "launcher/unpack_run.h"
#include "paths/environment.h"
#include "paths/exe_path.h"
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

// A nested instance runs the main module from its parent's directory: the first name is
// all it reads of the payload.
int run_nested(int argc, wchar_t** argv) {
    open_payload();
    read_main_module_name();
    if (run_plan.main_module == MainModuleKind::program)
        return static_cast<int>(launch_child());
    return run_main_module(argc, argv);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = __argc;
    wchar_t** argv = __wargv;
    (void)SetDllDirectoryW(L"");  // nothing to fall back to; the result is not examined
    plan_run();  // role, main module, mode and spec: decided here, read everywhere
    bool parent = run_plan.role == RunRole::parent;
    if (parent)
        mark_parent_instance();
    bool expanded = expand_target_spec();
    make_target_directory_full();
    set_payload_from_descriptor();
    if (!expanded)
        fatal_spec_expansion(run_plan.target_spec);
    if (run_plan.mode == RunMode::cache)
        name_cache_directory();
    if (!parent)
        return run_nested(argc, argv);
    register_console_control_handler();
    if (run_plan.mode == RunMode::cache)
        prepare_cache_run();
    else
        unpack_fresh();
    set_exe_directory();
    set_environment_value(DIRECTORY_VARIABLE, launcher_state.exe_directory);
    set_environment_value(ORIGINAL_ARGV0_VARIABLE, argv[0]);
    set_environment_value(EXECUTABLE_VARIABLE, get_exe_path(false));
    return static_cast<int>(launch_child());
}
