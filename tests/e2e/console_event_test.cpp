// Console control events delivered to a parent instance the way the system delivers
// them: the child gets its grace time, the target directory is gone afterwards, and no
// event makes the launcher crash or hang.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/console_control.h"
#include "launcher_sandbox.h"

namespace {
constexpr DWORD TERMINATED_CHILD_EXIT_CODE = 0;

// What one run under an event gave, gathered off the main thread and checked after.
struct EventOutcome {
    DWORD control_type = 0;
    RunResult parent;
    DWORD child_exit_code = 0xFFFF;
    bool child_seen = false;
    bool directory_left = true;
};

// Runs the launcher with child arguments; once the child has reported its id, delivers
// the events (one after the other) to the parent and waits for both to end.
EventOutcome run_with_events(const std::vector<DWORD>& events, std::vector<std::wstring> arguments) {
    EventOutcome outcome;
    outcome.control_type = events.front();
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunRequest request = sandbox.request(std::move(arguments));
    request.stdout_file = sandbox.scratch() / L"report.txt";
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    DWORD child_id = static_cast<DWORD>(std::stoul("0" + report_value(report, "pid")));
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_id);
    outcome.child_seen = child != nullptr;
    for (DWORD type : events)
        deliver_console_event(running.process, type);
    outcome.parent = finish_program(running, request);
    if (child != nullptr) {
        WaitForSingleObject(child, 20000);
        GetExitCodeProcess(child, &outcome.child_exit_code);
        CloseHandle(child);
    }
    outcome.directory_left = !sandbox.temp_entries().empty();
    return outcome;
}

// Runs each case on a thread of its own: every one waits out the child's grace time.
std::vector<EventOutcome> run_concurrently(const std::vector<std::vector<DWORD>>& event_lists,
                                           const std::vector<std::wstring>& arguments) {
    std::vector<EventOutcome> outcomes(event_lists.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < event_lists.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = run_with_events(event_lists[i], arguments); });
    for (std::thread& thread : threads)
        thread.join();
    return outcomes;
}

bool is_crash_status(DWORD status) {
    // Wine ends a process by the default handling with 0, Windows with 0xC000013A; after
    // its cleanup the launcher ends itself with 0xC000013A on both, unless the main
    // thread, whose wait the terminated child ended, returns the child's code first.
    return (status & 0xC0000000) == 0xC0000000 && status != 0xC000013A;
}
}  // namespace

TEST(ConsoleEvent, ChildThatIgnoresTheEventIsTerminatedAndTheDirectoryRemoved) {
    std::vector<EventOutcome> outcomes =
        run_concurrently({{CTRL_C_EVENT}, {CTRL_BREAK_EVENT}, {CTRL_CLOSE_EVENT},
                          {CTRL_LOGOFF_EVENT}, {CTRL_SHUTDOWN_EVENT}},
                         {L"sleep=60000", L"exit=9"});
    for (const EventOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.control_type);
        ASSERT_TRUE(outcome.child_seen);
        EXPECT_FALSE(outcome.parent.timed_out);
        EXPECT_FALSE(is_crash_status(outcome.parent.exit_status)) << outcome.parent.exit_status;
        EXPECT_EQ(TERMINATED_CHILD_EXIT_CODE, outcome.child_exit_code);
        EXPECT_FALSE(outcome.directory_left);
    }
}

TEST(ConsoleEvent, ChildThatEndsInItsGraceTimeKeepsItsExitCode) {
    std::vector<EventOutcome> outcomes =
        run_concurrently({{CTRL_C_EVENT}, {CTRL_CLOSE_EVENT}}, {L"sleep=2000", L"exit=9"});
    for (const EventOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.control_type);
        EXPECT_EQ(9u, outcome.child_exit_code);
        EXPECT_FALSE(is_crash_status(outcome.parent.exit_status));
        EXPECT_FALSE(outcome.directory_left);
    }
}

// The handler leaves these types alone; the system's default handling still ends the
// parent, so the child runs on to its own end and the directory shows no cleanup ran.
TEST(ConsoleEvent, OtherControlTypesRunNoCleanup) {
    std::vector<EventOutcome> outcomes =
        run_concurrently({{3}, {4}, {7}}, {L"sleep=1500", L"exit=6"});
    for (const EventOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.control_type);
        EXPECT_FALSE(is_crash_status(outcome.parent.exit_status));
        EXPECT_EQ(6u, outcome.child_exit_code);
        EXPECT_TRUE(outcome.directory_left);
    }
}

TEST(ConsoleEvent, TwoEventsInARowCleanUpWithoutCrashOrHang) {
    std::vector<std::vector<DWORD>> event_lists(8, {CTRL_C_EVENT, CTRL_CLOSE_EVENT});
    std::vector<EventOutcome> outcomes = run_concurrently(event_lists, {L"sleep=60000"});
    for (const EventOutcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.parent.timed_out);
        EXPECT_FALSE(is_crash_status(outcome.parent.exit_status)) << outcome.parent.exit_status;
        EXPECT_EQ(TERMINATED_CHILD_EXIT_CODE, outcome.child_exit_code);
        EXPECT_FALSE(outcome.directory_left);
    }
}

// The event comes while the parent writes a bundle of many files: the unpacking stops
// before the cleanup deletes, so nothing is left and the child never starts.
TEST(ConsoleEvent, EventDuringUnpackingLeavesNothingBehind) {
    std::vector<MemoryEntry> entries = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll"))};
    uint32_t state = 12345;
    for (int file = 0; file < 400; ++file) {
        std::string bytes(64 * 1024, '\0');
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;  // poorly compressible filler
            byte = static_cast<char>(state >> 24);
        }
        entries.push_back(entry_with_text(L"data\\d" + std::to_wstring(file % 20) + L"\\f" +
                                              std::to_wstring(file) + L".bin",
                                          bytes));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LauncherSandbox sandbox;
        sandbox.pack(entries);
        RunRequest request = sandbox.request();
        RunningProgram running = start_program(request);
        for (int poll = 0; poll < 2000 && sandbox.temp_entries().empty(); ++poll)
            Sleep(1);
        Sleep(static_cast<DWORD>(round * 30));
        ASSERT_TRUE(deliver_console_event(running.process, CTRL_C_EVENT));
        RunResult result = finish_program(running, request);
        EXPECT_FALSE(result.timed_out);
        // No child, so only the handler can end the run: it ends the process itself.
        EXPECT_EQ(CONSOLE_EVENT_EXIT_STATUS, result.exit_status);
        EXPECT_EQ("", report_value(result.standard_output, "pid")) << "the child ran";
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
}
