// The progress window of a windowed launcher whose bundle takes seconds to unpack, under a
// display (with_display.sh runs these under Xvfb): found by its class within 2 s, its bar
// rising, gone before the application starts; Cancel, Esc and a Ctrl+C end the run with
// the Ctrl+C status, nothing left, the application never run; no window at all where none
// belongs (a small bundle, --progress never, a warm cache start, a nested instance), with
// the top-level windows polled over the whole run.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "cache_launcher.h"
#include "launcher_sandbox.h"
#include "launcher/progress_view.h"

namespace {
constexpr DWORD CTRL_C_STATUS = 0xC000013A;
constexpr DWORD WINDOW_LIMIT_MS = 2000;
constexpr DWORD POLL_MS = 20;
constexpr DWORD RUN_LIMIT_MS = 120000;
// About 0.5 ms per file under Wine: some seconds of unpacking.
constexpr int SLOW_FILES = 4000;
constexpr size_t SLOW_FILE_BYTES = 8192;
constexpr UINT MESSAGE_LIMIT_MS = 2000;

// A desktop of its own, shared by the launchers and this test's thread, so that Wine's
// desktop process for it has this run's display (one made earlier may have had none).
constexpr wchar_t PROGRESS_DESKTOP_NAME[] = L"ZorbleProgress";
constexpr wchar_t PROGRESS_DESKTOP[] = L"WinSta0\\ZorbleProgress";

bool use_progress_desktop() {
    static bool used = [] {
        HDESK desktop = CreateDesktopW(PROGRESS_DESKTOP_NAME, nullptr, nullptr, 0, GENERIC_ALL,
                                       nullptr);
        return desktop != nullptr && SetThreadDesktop(desktop);
    }();
    return used;
}

bool has_display() {
    wchar_t value[256];
    DWORD length = GetEnvironmentVariableW(L"DISPLAY", value, 256);
    return length > 0 && length < 256 && use_progress_desktop();
}

std::vector<MemoryEntry> slow_entries() {
    std::vector<MemoryEntry> entries;
    for (int i = 0; i < SLOW_FILES; ++i) {
        std::string text;
        while (text.size() < SLOW_FILE_BYTES)
            text += "line " + std::to_string(i * 7919 + text.size()) + " of the bundle\n";
        text.resize(SLOW_FILE_BYTES);
        entries.push_back(entry_with_text(L"data\\d" + std::to_wstring(i / 500) + L"\\f" +
                                              std::to_wstring(i) + L".txt",
                                          text));
    }
    return entries;
}

// The process's progress window once it is shown (its controls made); nullptr before.
HWND find_progress_window(DWORD process_id) {
    for (HWND window = FindWindowExW(nullptr, nullptr, PROGRESS_WINDOW_CLASS, nullptr);
         window != nullptr;
         window = FindWindowExW(nullptr, window, PROGRESS_WINDOW_CLASS, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process_id && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

// Polls for the run's progress window up to limit_ms; nullptr when none came.
HWND wait_for_progress_window(DWORD process_id, DWORD limit_ms) {
    for (DWORD waited = 0; waited < limit_ms; waited += POLL_MS) {
        if (HWND window = find_progress_window(process_id))
            return window;
        Sleep(POLL_MS);
    }
    return nullptr;
}

int bar_position(HWND window) {
    DWORD_PTR position = 0xFFFF;
    if (!SendMessageTimeoutW(window, PROGRESS_GET_POSITION_MESSAGE, 0, 0, SMTO_ABORTIFHUNG,
                             MESSAGE_LIMIT_MS, &position))
        return -1;
    return static_cast<int>(position);
}

int bar_position_from_the_bar(HWND window) {
    HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
    DWORD_PTR position = 0xFFFF;
    if (bar == nullptr ||
        !SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, MESSAGE_LIMIT_MS, &position))
        return -1;
    return static_cast<int>(position);
}

// Every run writes into files, never pipes: the first window on the desktop starts Wine's
// desktop process as the launcher's child, which would hold a pipe open for ever.
struct WindowedRun {
    LauncherSandbox sandbox;
    RunRequest request;
    RunningProgram running;

    explicit WindowedRun(std::vector<std::wstring> arguments = {L"exit=3"},
                         const LaunchSettings& settings = {}) {
        sandbox.pack_report_module(L"app.dll", slow_entries(), settings);
        request = sandbox.request(std::move(arguments));
        request.desktop = PROGRESS_DESKTOP;
        request.stdout_file = sandbox.scratch() / L"report.txt";
        request.stderr_file = sandbox.scratch() / L"errors.txt";
        request.timeout_ms = RUN_LIMIT_MS;
    }
    // A run that a failed check left running must not show its window to the next case.
    ~WindowedRun() {
        if (running.process != nullptr && WaitForSingleObject(running.process, 0) == WAIT_TIMEOUT)
            TerminateProcess(running.process, 1);
    }
    void start() { running = start_program(request); }
    RunResult finish() { return finish_program(running, request); }
    std::string report() const { return read_file(request.stdout_file); }
};

// Polls every window of the class, shown or not, over the whole run; gives the ids of their
// processes.
std::vector<DWORD> windows_during(RunningProgram& running) {
    std::vector<DWORD> owners;
    while (WaitForSingleObject(running.process, POLL_MS) == WAIT_TIMEOUT) {
        for (HWND window = FindWindowExW(nullptr, nullptr, PROGRESS_WINDOW_CLASS, nullptr);
             window != nullptr;
             window = FindWindowExW(nullptr, window, PROGRESS_WINDOW_CLASS, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            owners.push_back(owner);
        }
    }
    return owners;
}
}  // namespace

TEST(ProgressWindow, ShowsTheNameAndARisingBarAndClosesBeforeTheApplicationStarts) {
    ASSERT_TRUE(has_display()) << "needs an X display (through tests/session/with_display.sh) and a desktop";
    WindowedRun run;
    run.start();
    ASSERT_TRUE(run.running.started);
    HWND window = wait_for_progress_window(run.running.process_id, WINDOW_LIMIT_MS);
    ASSERT_NE(nullptr, window) << "no progress window within 2 s";
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    EXPECT_STREQ(L"tool", title);  // no version information: the file name without .exe
    LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(0, style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) << "resizable";
    // Both read the one bar, which its 50 ms timer may redraw between the reads.
    int first = bar_position(window);
    int from_the_bar = bar_position_from_the_bar(window);
    EXPECT_LE(first, from_the_bar);
    EXPECT_LE(from_the_bar, bar_position(window));
    Sleep(300);
    int second = bar_position(window);
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first) << "the bar did not rise";
    EXPECT_LE(second, 1000);
    // Once the application has reported, the window is gone: it closed before the start.
    std::string report = wait_for_report(run.request.stdout_file, RUN_LIMIT_MS);
    EXPECT_EQ(nullptr, find_progress_window(run.running.process_id)) << "open beside the application";
    RunResult result = run.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(3u, result.exit_status);
    EXPECT_NE("", report_value(report, "pid")) << "the application did not run";
    EXPECT_TRUE(run.sandbox.temp_entries().empty());
}

TEST(ProgressWindow, CancelEscCtrlCAndCloseEndTheRunWithTheCtrlCStatusLeavingNothing) {
    ASSERT_TRUE(has_display()) << "needs an X display (through tests/session/with_display.sh) and a desktop";
    const char* ends[] = {"Cancel clicked", "Esc", "Ctrl+C", "console close"};
    for (const char* end : ends) {
        SCOPED_TRACE(end);
        WindowedRun run({L"exit=3"});
        run.start();
        ASSERT_TRUE(run.running.started);
        HWND window = wait_for_progress_window(run.running.process_id, WINDOW_LIMIT_MS);
        ASSERT_NE(nullptr, window) << "no progress window within 2 s";
        if (end == ends[0]) {
            HWND button = FindWindowExW(window, nullptr, L"Button", L"Cancel");
            ASSERT_NE(nullptr, button);
            EXPECT_TRUE(PostMessageW(button, BM_CLICK, 0, 0));
        } else if (end == ends[1]) {
            // The key as the focused button gets it; the window's dialog keys turn it into
            // Cancel.
            HWND button = FindWindowExW(window, nullptr, L"Button", L"Cancel");
            ASSERT_NE(nullptr, button);
            EXPECT_TRUE(PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0x00010001));
        } else {
            DWORD type = end == ends[2] ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
            EXPECT_TRUE(deliver_console_event(run.running.process, type));
        }
        RunResult result = run.finish();
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(CTRL_C_STATUS, result.exit_status);
        EXPECT_EQ("", run.report()) << "the application ran";
        EXPECT_TRUE(run.sandbox.temp_entries().empty()) << "a directory was left";
    }
}

// ZORBLE_ONEFILE_PROGRESS=0 is decided where --progress never is (choose_progress_display,
// tested from its table); here the pack's choice stands for both.
TEST(ProgressWindow, NeverShowsForASmallBundleOrWithProgressNever) {
    ASSERT_TRUE(has_display()) << "needs an X display (through tests/session/with_display.sh) and a desktop";
    struct Case {
        const char* what;
        bool slow;
        uint32_t flags;
    };
    const Case cases[] = {{"small bundle", false, 0},
                          {"--progress never", true, LAUNCH_FLAG_PROGRESS_NEVER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherSandbox sandbox;
        LaunchSettings settings;
        settings.flags = c.flags;
        sandbox.pack_report_module(L"app.dll", c.slow ? slow_entries() : std::vector<MemoryEntry>{},
                                   settings);
        RunRequest request = sandbox.request({L"exit=4"});
        request.desktop = PROGRESS_DESKTOP;
        request.stdout_file = sandbox.scratch() / L"report.txt";
        request.stderr_file = sandbox.scratch() / L"errors.txt";
        request.timeout_ms = RUN_LIMIT_MS;
        RunningProgram running = start_program(request);
        ASSERT_TRUE(running.started);
        std::vector<DWORD> owners = windows_during(running);
        RunResult result = finish_program(running, request);
        EXPECT_EQ(0, std::count(owners.begin(), owners.end(), running.process_id))
            << "a progress window appeared";
        EXPECT_EQ(4u, result.exit_status);
    }
}

TEST(ProgressWindow, NeverShowsOnAWarmCacheStartOrInANestedInstance) {
    ASSERT_TRUE(has_display()) << "needs an X display (through tests/session/with_display.sh) and a desktop";
    LauncherSandbox sandbox;
    std::vector<MemoryEntry> entries = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll"))};
    for (MemoryEntry& entry : slow_entries())
        entries.push_back(std::move(entry));
    write_cache_launcher(sandbox.launcher(), entries, 0x1234abcd5678ef01ull,
                         L"{TEMP}\\progress-cache");
    // The first start fills the cache (with its window) and its application starts a
    // nested instance; the second start reuses the cache.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the cache's fill, and its nested instance" : "warm start");
        RunRequest request = sandbox.request({start == 0 ? L"spawn=1" : L"exit=4"});
        request.desktop = PROGRESS_DESKTOP;
        request.stdout_file = sandbox.scratch() / (L"report" + std::to_wstring(start) + L".txt");
        request.stderr_file = sandbox.scratch() / (L"errors" + std::to_wstring(start) + L".txt");
        request.timeout_ms = RUN_LIMIT_MS;
        RunningProgram running = start_program(request);
        ASSERT_TRUE(running.started);
        std::vector<DWORD> owners = windows_during(running);
        RunResult result = finish_program(running, request);
        EXPECT_FALSE(result.timed_out);
        for (DWORD owner : owners)
            EXPECT_EQ(running.process_id, owner) << "a window of another process: the nested one";
        if (start == 0)
            EXPECT_FALSE(owners.empty()) << "the fill showed no window";
        else
            EXPECT_TRUE(owners.empty()) << "a window on a warm start";
    }
}
