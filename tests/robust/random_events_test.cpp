// Console control events at seeded random moments of a run of a large bundle: before the
// unpacking, during it, while the child runs, while the parent cleans up. No run crashes
// or hangs, and once every process of the run has ended its target directory is gone.
// The same for the bundle in several frames. ZORBLE_ROBUST_EVENT_RUNS and
// ZORBLE_ROBUST_FRAME_EVENT_RUNS set the numbers of runs; ZORBLE_EARLY_EVENT_RUNS that of
// the runs whose events all come in the first 300 ms, while the first libraries load
// (1,000 for a soak).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "launcher_sandbox.h"
#include "robust_checks.h"

namespace {
constexpr size_t CI_RUNS = 40;
constexpr size_t EARLY_CI_RUNS = 40;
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
// An early event ends a run within seconds (no child gets its grace time): a run still
// there after this does not end.
constexpr DWORD EARLY_RUN_TIMEOUT_MS = 20000;
// Under Wine a thread injected while the process is still being set up (before any of
// the launcher runs) can corrupt Wine's own heap and wedge the process beyond
// TerminateProcess; Windows delivers console events only to processes that are running.
constexpr DWORD EARLIEST_EVENT_MS = 50;
constexpr DWORD LATEST_EVENT_MS = 2500;  // past the cleanup of a run without an event
// The directory is made, the profile folder looked up and the security calls found in
// this window: the moments at which a library load meets the handler's thread.
constexpr DWORD EARLY_FIRST_EVENT_MS = 80;
constexpr DWORD EARLY_LAST_EVENT_MS = 300;
constexpr uint32_t EARLY_EVENT_SEED = 79;
constexpr DWORD LEFTOVER_WAIT_MS = 30000;
constexpr DWORD CHILD_EXIT_STATUS = 3;
constexpr UINT HUNG_EXIT_STATUS = 0xDEAD;
// The status Wine gives a process whose unix side called abort (EXCEPTION_WINE_ASSERTION),
// as glibc does when it finds its heap corrupted.
constexpr DWORD WINE_UNIX_ABORT_STATUS = 0x80000101;

// A delivery whose thread creation does not return within this is stuck: under Wine the
// creation of a thread in a process that is wedged can wait for good.
constexpr DWORD DELIVERY_LIMIT_MS = 5000;

struct EventRun {
    std::vector<DWORD> events;
    DWORD delay_ms = 0;
};

struct EventResult {
    std::string moment;   // what the run had reached when the events came
    std::string failure;  // empty when the run ended as it must
    // What Wine did to the run instead of delivering its event, when it did (see
    // deliver_within_limit); empty otherwise.
    std::string wine_fault;
};

std::vector<EventRun> seeded_runs(size_t count, uint32_t seed, DWORD earliest_ms,
                                  DWORD latest_ms) {
    const std::vector<std::vector<DWORD>> event_lists = {
        {CTRL_C_EVENT}, {CTRL_BREAK_EVENT}, {CTRL_CLOSE_EVENT}, {CTRL_LOGOFF_EVENT},
        {CTRL_SHUTDOWN_EVENT}, {CTRL_C_EVENT, CTRL_CLOSE_EVENT}, {CTRL_BREAK_EVENT, CTRL_C_EVENT}};
    std::mt19937 random(seed);
    std::vector<EventRun> runs(count);
    for (size_t i = 0; i < count; ++i) {
        runs[i].events = event_lists[i % event_lists.size()];
        runs[i].delay_ms = earliest_ms + random() % (latest_ms - earliest_ms);
    }
    return runs;
}

struct Delivery {
    HANDLE process;  // a duplicate, closed by the delivering thread
    DWORD control_type;
};

DWORD WINAPI deliver_and_close(void* parameter) {
    auto* delivery = static_cast<Delivery*>(parameter);
    (void)deliver_console_event(delivery->process, delivery->control_type);
    CloseHandle(delivery->process);
    delete delivery;
    return 0;
}

// Delivers the event from a thread of its own and gives up waiting for it after
// DELIVERY_LIMIT_MS; false then. A stuck thread and what it holds are left behind, so that
// the run still ends and the next runs go on.
//
// Wine makes a remote thread inside a signal handler on one of the target's threads,
// whatever that thread is doing. When it interrupts the C library's malloc there (inside
// the fork of CreateProcessW, or fontconfig's start while shell32 loads user32 and gdi32),
// the new thread's own allocation waits for the lock that the interrupted code holds, and
// the process is wedged for good before the event's thread exists: the delivery never
// returns, and no code of the launcher ever hears of the event. Where the interrupted
// malloc goes on instead, glibc finds its heap corrupted and aborts the process, which
// Wine reports as WINE_UNIX_ABORT_STATUS (the line "malloc(): ..." goes to the unix
// side's standard error). Such runs are counted apart (wine_fault), not as the
// launcher's failures; every other run must end as the launcher ends it.
bool deliver_within_limit(HANDLE process, DWORD control_type) {
    auto* delivery = new Delivery{nullptr, control_type};
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &delivery->process, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        delete delivery;
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, deliver_and_close, delivery, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(delivery->process);
        delete delivery;
        return false;
    }
    bool delivered = WaitForSingleObject(thread, DELIVERY_LIMIT_MS) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return delivered;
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

EventResult run_with_events(const std::wstring& launcher_bytes_source, const EventRun& run,
                            DWORD run_timeout_ms) {
    LauncherSandbox sandbox;
    CreateDirectoryW((sandbox.scratch() / L"apps").c_str(), nullptr);
    CopyFileW(launcher_bytes_source.c_str(), sandbox.launcher().c_str(), FALSE);
    RunRequest request = sandbox.request({L"sleep=300", L"exit=" + std::to_wstring(CHILD_EXIT_STATUS)});
    request.timeout_ms = RUN_TIMEOUT_MS;
    request.stdout_file = sandbox.scratch() / L"report.txt";
    // A file, not a pipe: Wine's desktop process, which a run ended at a random moment may
    // leave running, takes standard error along (seen holding this pipe).
    request.stderr_file = sandbox.scratch() / L"errors.txt";
    RunningProgram running = start_program(request);
    if (!running.started)
        return {"not started", "the launcher did not start"};
    bool ended = WaitForSingleObject(running.process, run.delay_ms) == WAIT_OBJECT_0;
    bool directory_there = !sandbox.temp_entries().empty();
    bool child_reported = !report_value(read_file(request.stdout_file), "pid").empty();
    bool delivery_stuck = false;
    for (DWORD type : run.events)
        delivery_stuck = !deliver_within_limit(running.process, type) || delivery_stuck;
    // Ended here rather than by the driver, so that a child left running is ended too.
    bool unkillable = false;
    bool hung = bound_run(running.process, sandbox.launcher(), run_timeout_ms, HUNG_EXIT_STATUS,
                          &unkillable) > 0;
    if (unkillable)
        return {moment_of(directory_there, child_reported, ended), "the process could not be ended"};
    RunResult result = finish_program(running, request);
    result.standard_error = read_file(request.stderr_file);
    EventResult outcome{moment_of(directory_there, child_reported, ended), ""};
    char status[16];
    snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(result.exit_status));
    bool left_running = !wait_for_image_to_end(sandbox.launcher(), LEFTOVER_WAIT_MS);
    if ((hung || result.timed_out || left_running) && delivery_stuck)
        outcome.wine_fault = "wedged while it made the event's thread";
    else if (result.exit_status == WINE_UNIX_ABORT_STATUS)
        outcome.wine_fault = "aborted on Wine's unix side (0x80000101)";
    else if (hung || result.timed_out || left_running)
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

// The large bundle that unpacks slowly enough for events to meet every step.
std::wstring slow_launcher(const ScratchDirectory& packed) {
    std::wstring launcher = packed / L"large.exe";
    write_packed_launcher(launcher, slow_to_unpack_bundle(4242));
    return launcher;
}

// Runs the seeded events against the packed launcher on four threads and reports every
// failed run and how many runs met each moment.
void expect_every_run_to_end(const std::wstring& launcher, const std::vector<EventRun>& runs,
                             DWORD run_timeout_ms, const char* title) {
    std::vector<EventResult> results(runs.size());
    run_on_threads(runs.size(), RUN_THREADS, [&](size_t index) {
        results[index] = run_with_events(launcher, runs[index], run_timeout_ms);
        if (!results[index].failure.empty()) {  // at once: a long soak shows it as it goes
            printf("%s: run %zu failed: %s\n", title, index, results[index].failure.c_str());
            fflush(stdout);
        }
    });
    std::map<std::string, size_t> moments;
    size_t failures = 0;
    size_t wedged = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        ++moments[results[i].moment];
        if (!results[i].wine_fault.empty()) {
            ++wedged;
            printf("%s: run %zu (events from %lu ms, first type %lu, %s): Wine's fault: %s\n",
                   title, i, static_cast<unsigned long>(runs[i].delay_ms),
                   static_cast<unsigned long>(runs[i].events.front()), results[i].moment.c_str(),
                   results[i].wine_fault.c_str());
        }
        if (!results[i].failure.empty()) {
            ++failures;
            ADD_FAILURE() << "run " << i << " (events from " << runs[i].delay_ms << " ms, first type "
                          << runs[i].events.front() << ", " << results[i].moment
                          << "): " << results[i].failure;
        }
    }
    printf("%s: %zu runs, %zu failed, %zu faults of Wine's in delivering an event\n", title,
           runs.size(), failures, wedged);
    for (const auto& [moment, runs_there] : moments)
        printf("  %s: %zu\n", moment.c_str(), runs_there);
    fflush(stdout);
    EXPECT_EQ(0u, failures);
}
}  // namespace

TEST(RandomEvents, NoCrashNoHangAndNoDirectoryLeftWhereverTheEventsCome) {
    size_t count = count_from_environment(L"ZORBLE_ROBUST_EVENT_RUNS", CI_RUNS);
    ScratchDirectory packed;
    expect_every_run_to_end(slow_launcher(packed),
                            seeded_runs(count, EVENT_SEED, EARLIEST_EVENT_MS, LATEST_EVENT_MS),
                            RUN_TIMEOUT_MS, "random events");
}

// The events meet the start: the handler registered, the payload opened, the profile
// folder and the security calls being looked up, the first directories made.
TEST(RandomEvents, EveryRunEndsWhenTheEventsComeInTheFirst300Ms) {
    size_t count = count_from_environment(L"ZORBLE_EARLY_EVENT_RUNS", EARLY_CI_RUNS);
    ScratchDirectory packed;
    expect_every_run_to_end(
        slow_launcher(packed),
        seeded_runs(count, EARLY_EVENT_SEED, EARLY_FIRST_EVENT_MS, EARLY_LAST_EVENT_MS),
        EARLY_RUN_TIMEOUT_MS, "early events");
}

// A bundle of many files in frames of 1 MiB: the events meet the workers decoding side by
// side with the writer.
TEST(RandomEvents, FramesDecodedOnWorkersStopAsTheSingleFrameDoes) {
    size_t count = count_from_environment(L"ZORBLE_ROBUST_FRAME_EVENT_RUNS", CI_FRAME_RUNS);
    ScratchDirectory packed;
    std::wstring launcher = packed / L"frames.exe";
    write_packed_launcher_in_frames(launcher, many_files_bundle(4242), FRAME_BYTES);
    expect_every_run_to_end(
        launcher, seeded_runs(count, EVENT_SEED + 1, EARLIEST_EVENT_MS, LATEST_FRAME_EVENT_MS),
        RUN_TIMEOUT_MS, "random events, frames on workers");
}
