// The end of the session as Wine delivers it (wineboot --end-session: WM_QUERYENDSESSION,
// then WM_ENDSESSION to every top-level window): with a display the parent's hidden
// window hears it and ends the run with its directory removed; without one no window can
// be made and the run goes on as before. with_display.sh runs the first case under Xvfb,
// the second without any display.
#include <gtest/gtest.h>

#include "launcher_sandbox.h"

namespace {
constexpr DWORD CHILD_EXIT_STATUS = 6;
constexpr DWORD TERMINATED_CHILD_EXIT_CODE = 0;
constexpr DWORD SESSION_END_LIMIT_MS = 30000;  // the child's grace time and the cleanup
constexpr int WINDOW_POLLS = 100;
constexpr int NO_WINDOW_POLLS = 5;  // longer than a window takes to come with a display
// A desktop of its own for each case: Wine starts one desktop process per desktop, with
// the display (or none) of the process that first needs it, and wineboot ends the
// session of its own desktop only. Other tests' launchers stay on the default one.
constexpr wchar_t DISPLAY_DESKTOP[] = L"WinSta0\\ZorbleSessionDisplay";
constexpr wchar_t NO_DISPLAY_DESKTOP[] = L"WinSta0\\ZorbleSessionNoDisplay";

bool has_display() {
    wchar_t value[256];
    DWORD length = GetEnvironmentVariableW(L"DISPLAY", value, 256);
    return length > 0 && length < 256;
}

// Waits, polls times, until the process has a top-level window: the parent makes it once
// the child runs, so the application may report before it exists. True when it came. The asking
// is done by a program of its own: a test process that used the window calls would be
// among those that wineboot ends.
bool wait_for_window_of(DWORD process_id, const wchar_t* desktop, int polls) {
    constexpr DWORD POLL_MS = 50;
    RunRequest probe;
    probe.program = fixture_path(L"window_probe_program.exe");
    probe.arguments = {std::to_wstring(process_id)};
    probe.desktop = desktop;
    // No pipes: the first window calls of a session may start Wine's desktop process,
    // which would keep the asker's output pipes open for ever.
    probe.stdout_file = L"NUL";
    probe.stderr_file = L"NUL";
    for (int poll = 0; poll < polls; ++poll) {
        if (run_program(probe).exit_status == 1)
            return true;
        Sleep(POLL_MS);
    }
    return false;
}

// Ends the session of this Wine prefix the way a logoff does; true when wineboot ran to its
// end.
bool end_session(const wchar_t* desktop) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    RunRequest request;
    request.program = std::wstring(system) + L"\\wineboot.exe";
    request.arguments = {L"--end-session"};
    request.desktop = desktop;
    request.stdout_file = L"NUL";
    request.stderr_file = L"NUL";
    request.timeout_ms = SESSION_END_LIMIT_MS;
    RunResult result = run_program(request);
    return result.started && !result.timed_out;
}

struct SessionRun {
    RunResult parent;
    std::string report;
    DWORD child_exit_code = 0xFFFF;
    bool child_ended = false;
    bool directory_left = true;
};

// Starts the launcher with arguments, ends the session once the application runs, and
// waits for the run's processes to end.
SessionRun run_through_session_end(bool with_display, std::vector<std::wstring> arguments) {
    SessionRun run;
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunRequest request = sandbox.request(std::move(arguments));
    request.stdout_file = sandbox.scratch() / L"report.txt";
    request.timeout_ms = SESSION_END_LIMIT_MS * 2;
    const wchar_t* desktop = with_display ? DISPLAY_DESKTOP : NO_DISPLAY_DESKTOP;
    request.desktop = desktop;
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    DWORD child_id = static_cast<DWORD>(std::stoul("0" + report_value(report, "pid")));
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_id);
    EXPECT_NE(nullptr, child);
    if (with_display)
        EXPECT_TRUE(wait_for_window_of(running.process_id, desktop, WINDOW_POLLS)) << "no window";
    else
        EXPECT_FALSE(wait_for_window_of(running.process_id, desktop, NO_WINDOW_POLLS)) << "a window";
    EXPECT_TRUE(end_session(desktop));
    run.parent = finish_program(running, request);
    run.report = read_file(request.stdout_file);
    if (child != nullptr) {
        run.child_ended = WaitForSingleObject(child, SESSION_END_LIMIT_MS) == WAIT_OBJECT_0;
        GetExitCodeProcess(child, &run.child_exit_code);
        CloseHandle(child);
    }
    run.directory_left = !sandbox.temp_entries().empty();
    return run;
}
}  // namespace

TEST(SessionEnd, WithADisplayTheEndOfTheSessionEndsTheRunAndRemovesItsDirectory) {
    ASSERT_TRUE(has_display()) << "needs an X display: run through tests/session/with_display.sh";
    SessionRun run = run_through_session_end(true, {L"sleep=120000", L"exit=9"});
    EXPECT_FALSE(run.parent.timed_out);
    EXPECT_TRUE(run.child_ended);
    EXPECT_EQ(TERMINATED_CHILD_EXIT_CODE, run.child_exit_code);
    EXPECT_FALSE(run.directory_left);
}

TEST(SessionEnd, WithoutADisplayTheRunIsUnchanged) {
    ASSERT_FALSE(has_display()) << "run without DISPLAY, as tests/session/with_display.sh does";
    SessionRun run = run_through_session_end(
        false, {L"sleep=5000", L"exit=" + std::to_wstring(CHILD_EXIT_STATUS)});
    EXPECT_FALSE(run.parent.timed_out);
    EXPECT_EQ(CHILD_EXIT_STATUS, run.parent.exit_status);
    EXPECT_EQ(CHILD_EXIT_STATUS, run.child_exit_code);
    EXPECT_EQ("", run.parent.standard_error);
    EXPECT_EQ("3", report_value(run.report, "argc"));
    EXPECT_FALSE(run.directory_left);
}
