// Console control events at seeded random moments of a run of a large bundle: before the
// unpacking, during it, while the child runs, while the parent cleans up. No run crashes
// or hangs, and once every process of the run has ended its target directory is gone.
// The same for the bundle in several frames. ZORBLE_ROBUST_EVENT_RUNS and
// ZORBLE_ROBUST_FRAME_EVENT_RUNS set the numbers of runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "launcher_sandbox.h"
#include "robust_checks.h"

namespace {
constexpr size_t CI_RUNS = 40;
constexpr size_t CI_FRAME_RUNS = 16;
constexpr size_t FRAME_BYTES = size_t{1} << 20;
// Many small files in frames of 1 MiB: the unpack lasts long enough (the writes cost per
// file) for a good share of the events to come while workers decode.
constexpr int FRAME_BUNDLE_FILES = 1000;
constexpr DWORD LATEST_FRAME_EVENT_MS = 900;  // most of them while the bundle unpacks
constexpr size_t FRAME_BUNDLE_FILE_BYTES = 6 * 1024;
constexpr unsigned RUN_THREADS = 4;
constexpr uint32_t EVENT_SEED = 77;
constexpr DWORD RUN_TIMEOUT_MS = 60000;
// Under Wine a thread injected while the process is still being set up (before any of
// the launcher runs) can corrupt Wine's own heap and wedge the process beyond
// TerminateProcess; Windows delivers console events only to processes that are running.
constexpr DWORD EARLIEST_EVENT_MS = 50;
constexpr DWORD LATEST_EVENT_MS = 2500;  // past the cleanup of a run without an event
constexpr DWORD LEFTOVER_WAIT_MS = 30000;
constexpr DWORD CHILD_EXIT_STATUS = 3;
constexpr UINT HUNG_EXIT_STATUS = 0xDEAD;

struct EventRun {
    std::vector<DWORD> events;
    DWORD delay_ms = 0;
};

struct EventResult {
    std::string moment;   // what the run had reached when the events came
    std::string failure;  // empty when the run ended as it must
};

std::vector<EventRun> seeded_runs(size_t count, uint32_t seed, DWORD latest_ms) {
    const std::vector<std::vector<DWORD>> event_lists = {
        {CTRL_C_EVENT}, {CTRL_BREAK_EVENT}, {CTRL_CLOSE_EVENT}, {CTRL_LOGOFF_EVENT},
        {CTRL_SHUTDOWN_EVENT}, {CTRL_C_EVENT, CTRL_CLOSE_EVENT}, {CTRL_BREAK_EVENT, CTRL_C_EVENT}};
    std::mt19937 random(seed);
    std::vector<EventRun> runs(count);
    for (size_t i = 0; i < count; ++i) {
        runs[i].events = event_lists[i % event_lists.size()];
        runs[i].delay_ms = EARLIEST_EVENT_MS + random() % (latest_ms - EARLIEST_EVENT_MS);
    }
    return runs;
}

// Where the run stood when the events came, from what the disk and the report showed.
std::string moment_of(bool directory_there, bool child_reported, bool ended) {
    if (ended)
        return "after the end";
    if (child_reported)
        return "child running or cleanup";
    return directory_there ? "unpacking" : "before unpacking";
}

// How many files are left and which, in the order the bundle lists them.
std::string left_files(const std::wstring& temp) {
    std::map<std::wstring, std::string> files = list_tree(temp);
    std::string names;
    for (const auto& [name, bytes] : files)
        names += " " + narrow(name.substr(name.rfind(L'\\') + 1));
    return std::to_string(files.size()) + " files:" + names.substr(0, 400);
}

EventResult run_with_events(const std::wstring& launcher_bytes_source, const EventRun& run) {
    LauncherSandbox sandbox;
    CreateDirectoryW((sandbox.scratch() / L"apps").c_str(), nullptr);
    CopyFileW(launcher_bytes_source.c_str(), sandbox.launcher().c_str(), FALSE);
    RunRequest request = sandbox.request({L"sleep=300", L"exit=" + std::to_wstring(CHILD_EXIT_STATUS)});
    request.timeout_ms = RUN_TIMEOUT_MS;
    request.stdout_file = sandbox.scratch() / L"report.txt";
    RunningProgram running = start_program(request);
    if (!running.started)
        return {"not started", "the launcher did not start"};
    bool ended = WaitForSingleObject(running.process, run.delay_ms) == WAIT_OBJECT_0;
    bool directory_there = !sandbox.temp_entries().empty();
    bool child_reported = !report_value(read_file(request.stdout_file), "pid").empty();
    for (DWORD type : run.events)
        deliver_console_event(running.process, type);
    // Ended here rather than by the driver, so that a child left running is ended too.
    bool unkillable = false;
    bool hung = bound_run(running.process, sandbox.launcher(), RUN_TIMEOUT_MS, HUNG_EXIT_STATUS,
                          &unkillable) > 0;
    if (unkillable)
        return {moment_of(directory_there, child_reported, ended), "the process could not be ended"};
    RunResult result = finish_program(running, request);
    EventResult outcome{moment_of(directory_there, child_reported, ended), ""};
    char status[16];
    snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(result.exit_status));
    bool left_running = !wait_for_image_to_end(sandbox.launcher(), LEFTOVER_WAIT_MS);
    if (hung || result.timed_out || left_running)
        outcome.failure = "a process of the run did not end";
    else if (is_crash_status(result.exit_status) || result.exit_status == ABNORMAL_END_STATUS)
        outcome.failure = std::string("crash status ") + status;
    // Ended by the event's default handling (0 under Wine, CONTROL_C_EXIT_STATUS on
    // Windows), or by the child's end when the events came too late to matter.
    else if (result.exit_status != 0 && result.exit_status != CONTROL_C_EXIT_STATUS &&
             result.exit_status != CHILD_EXIT_STATUS)
        outcome.failure = std::string("unexpected status ") + status;
    else if (!sandbox.temp_entries().empty())
        outcome.failure = "the target directory is left, with " + left_files(sandbox.temp()) + "; status " + status +
                          "; " + result.standard_error.substr(0, 300);
    if (result.exit_status == FATAL_STATUS)
        outcome.failure += "; stderr: " + result.standard_error.substr(0, 300) +
                           " stdout: " + read_file(request.stdout_file).substr(0, 300);
    return outcome;
}

std::vector<MemoryEntry> many_files_bundle(uint32_t seed) {
    std::vector<MemoryEntry> entries = {
        entry_from_file(L"app.dll", fixture_path(L"report_module.dll"))};
    uint32_t state = seed;
    for (int file = 0; file < FRAME_BUNDLE_FILES; ++file) {
        std::string bytes(FRAME_BUNDLE_FILE_BYTES, '\0');
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        entries.push_back(entry_with_text(
            L"data\\d" + std::to_wstring(file % 20) + L"\\f" + std::to_wstring(file), bytes));
    }
    return entries;
}

// Runs count seeded runs of the launcher on a few threads and reports every failure.
void run_events_on(const std::wstring& launcher, size_t count, uint32_t seed, DWORD latest_ms,
                   const char* title) {
    std::vector<EventRun> runs = seeded_runs(count, seed, latest_ms);
    std::vector<EventResult> results(runs.size());
    run_on_threads(runs.size(), RUN_THREADS,
                   [&](size_t index) { results[index] = run_with_events(launcher, runs[index]); });
    std::map<std::string, size_t> moments;
    size_t failures = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        ++moments[results[i].moment];
        if (!results[i].failure.empty()) {
            ++failures;
            ADD_FAILURE() << "run " << i << " (events from " << runs[i].delay_ms << " ms, first type "
                          << runs[i].events.front() << ", " << results[i].moment
                          << "): " << results[i].failure;
        }
    }
    printf("%s: %zu runs\n", title, runs.size());
    for (const auto& [moment, runs_there] : moments)
        printf("  %s: %zu\n", moment.c_str(), runs_there);
    fflush(stdout);
    EXPECT_EQ(0u, failures);
}
}  // namespace

TEST(RandomEvents, NoCrashNoHangAndNoDirectoryLeftWhereverTheEventsCome) {
    size_t count = count_from_environment(L"ZORBLE_ROBUST_EVENT_RUNS", CI_RUNS);
    ScratchDirectory packed;
    std::wstring launcher = packed / L"large.exe";
    write_packed_launcher(launcher, slow_to_unpack_bundle(4242));
    run_events_on(launcher, count, EVENT_SEED, LATEST_EVENT_MS, "random events");
}

// A bundle of many files in frames of 1 MiB: the events meet the workers decoding side by
// side with the writer.
TEST(RandomEvents, FramesDecodedOnWorkersStopAsTheSingleFrameDoes) {
    size_t count = count_from_environment(L"ZORBLE_ROBUST_FRAME_EVENT_RUNS", CI_FRAME_RUNS);
    ScratchDirectory packed;
    std::wstring launcher = packed / L"frames.exe";
    write_packed_launcher_in_frames(launcher, many_files_bundle(4242), FRAME_BYTES);
    run_events_on(launcher, count, EVENT_SEED + 1, LATEST_FRAME_EVENT_MS,
                  "random events, frames on workers");
}
