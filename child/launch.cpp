// Child creation and the wait for it.
#include "child/launch.h"

#include "base/abnormal_end.h"
#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "base/run_plan.h"
#include "base/argument_vector.h"
#include "child/child_handle.h"
#include "child/child_start_job.h"
#include "child/cleanup.h"
#include "child/command_line.h"
#include "child/parent_wait.h"
#include "child/private_target.h"
#include "payload/cache_record.h"

namespace {
constexpr DWORD EXIT_CODE_UNREADABLE = 1;

void fill_child_executable() {
    if (launcher_state.child_executable[0] != L'\0')
        return;
    DWORD length = GetModuleFileNameW(nullptr, launcher_state.child_executable, PATH_CAPACITY);
    // A result equal to the capacity is a truncated path: starting it would start some
    // other file.
    if (length == 0 || length >= PATH_CAPACITY)
        end_abnormally();
}

// The user's argument 0 is replaced: the child always gets the full module path.
void build_command_line_for_child() {
    int count = 0;
    wchar_t** vector = split_command_line(GetCommandLineW(), &count);
    if (vector == nullptr || count < 1)
        end_abnormally();
    launcher_state.command_line[0] = L'\0';
    vector[0] = launcher_state.child_executable;
    build_child_command_line(count, vector);
    (void)LocalFree(vector);  // its strings are copied into command_line
}

// The program's run time reads its arguments from the line as the user typed it (its
// rules for quotes may differ from CommandLineToArgvW's); argument 0 is its own path, as
// a shell gives it when the program is started from its folder, so a program that looks
// for its siblings beside argument 0 finds them. A line that the longer path pushes past
// what CreateProcessW takes fails as a launch, never cut short; the first parent removes
// what it unpacked first, as no program of the run can start.
void build_command_line_for_program(bool first_parent) {
    if (build_program_command_line(launcher_state.main_module_path, GetCommandLineW()))
        return;
    if (first_parent)
        cleanup_child_and_directory();
    fatal_with_error_code(LAUNCH_MESSAGE, ERROR_FILENAME_EXCED_RANGE);
}

// The image is the file started; the command line says what the program reads as its
// arguments. Suspended: create_and_publish_child resumes it once its handle is published.
// Inside the start job (child_start_job.h) where it can be had, so that the parent's death
// before the resume ends the suspended child too.
PROCESS_INFORMATION create_process_from(const wchar_t* image) {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;
    ChildJobAttributes attributes;
    if (prepare_child_start_job(&startup, &attributes))
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION created = {};
    BOOL made = CreateProcessW(image, launcher_state.command_line, nullptr, nullptr, TRUE, flags,
                               nullptr, nullptr, &startup.StartupInfo, &created);
    DWORD error = made ? ERROR_SUCCESS : GetLastError();
    end_child_job_attributes(&attributes);
    if (!made) {
        release_child_start_job();  // empty: nothing ends with it
        // A console handler's cleanup may run beside the creation (Wine failed one so, with
        // error 87): after its stop the run ends through the handler, without a message.
        if (launcher_state.child_launch_stopped)
            wait_for_the_end_of_the_process();
        if (image == launcher_state.main_module_path)
            note_main_module_failure(error);  // the program itself, in program mode
        fatal_with_error_code(LAUNCH_MESSAGE, error);
    }
    return created;
}

PROCESS_INFORMATION create_child() {
    return create_process_from(launcher_state.child_executable);
}

PROCESS_INFORMATION create_program() {
    return create_process_from(launcher_state.main_module_path);
}

// The first parent sweeps and hears the session's end while it waits; a nested instance
// only waits.
void wait_for_end_of(HANDLE child) {
    if (run_plan.role == RunRole::parent)
        wait_for_child_to_end(child);  // it ends, or a cleanup ends it
    else
        (void)WaitForSingleObject(child, INFINITE);  // ends when the child does
}
}  // namespace

DWORD wait_for_child() {
    HANDLE child = launcher_state.child_process;
    wait_for_end_of(child);
    record_child_end(child);
    // A console event's cleanup, which may be what ended the wait, ends the process itself
    // with the status it chooses.
    if (launcher_state.console_event_ending)
        wait_for_the_end_of_the_process();
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child, &exit_code))
        exit_code = EXIT_CODE_UNREADABLE;
    release_child_process();
    return exit_code;
}

DWORD launch_child() {
    bool parent = run_plan.role == RunRole::parent;
    bool program = run_plan.main_module == MainModuleKind::program;
    if (!parent)
        require_private_target_directory();  // only a program is started from a nested one
    if (program) {
        build_command_line_for_program(parent);
    } else {
        fill_child_executable();
        build_command_line_for_child();
    }
    create_and_publish_child(program ? create_program : create_child);
    DWORD exit_code = wait_for_child();
    // A nested instance leaves the directory alone: it is the first parent's.
    if (parent)
        cleanup_child_and_directory();
    return exit_code;
}
