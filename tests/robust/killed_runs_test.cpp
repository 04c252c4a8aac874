// Runs killed whole (the launcher and its child ended by TerminateProcess, as a task
// manager or a crash ends them) at seeded random moments: while unpacking, while the
// application runs, during the cleanup. Their directories stay behind; one ordinary start
// afterwards removes every one of them. ZORBLE_ROBUST_KILL_RUNS sets the number of runs.
// A parent ended between its child's creation and resume leaves no suspended child.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "cache_launcher.h"
#include "launcher_sandbox.h"
#include "robust_checks.h"

namespace {
constexpr size_t CI_RUNS = 12;  // at most one start's share of removals
constexpr unsigned RUN_THREADS = 4;
constexpr uint32_t KILL_SEED = 1414;
constexpr DWORD EARLIEST_KILL_MS = 20;
constexpr DWORD LATEST_KILL_MS = 2000;  // past the cleanup of a run left alone
constexpr DWORD END_WAIT_MS = 30000;
constexpr UINT KILLED_EXIT_STATUS = 0xDEAD;
// The launcher's test build ends itself at the seam this names, with ENDED_AT_SEAM_STATUS.
constexpr wchar_t END_AT_VARIABLE[] = L"ZORBLE_TEST_END_PARENT_AT";
constexpr DWORD ENDED_AT_SEAM_STATUS = 0xDEAD;
constexpr DWORD CHILD_END_WAIT_MS = 20000;  // a child that runs on ends within seconds
constexpr uint64_t SEAM_PAYLOAD_ID = 0x5ea75ea700c0ffeeull;

bool is_running(DWORD process_id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr)
        return false;
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Where the run stood when it was killed, from the disk, the report and the child.
std::string moment_of(const std::wstring& temp, DWORD parent_id, const std::string& report, bool ended) {
    if (ended)
        return "after the end";
    std::string child = report_value(report, "pid");
    if (!child.empty())
        return is_running(static_cast<DWORD>(std::stoul(child))) ? "application running" : "cleanup";
    std::wstring own = L"onefile_" + std::to_wstring(parent_id) + L"_";
    for (const auto& [name, is_directory] : list_directory(temp))
        if (name.rfind(own, 0) == 0)
            return "unpacking";
    return "before unpacking";
}

// Starts one copy of the launcher, kills its processes after delay_ms and waits until
// none is left. Gives the moment, or "failure: ..." when the run could not be ended.
std::string kill_run_at(const LauncherSandbox& sandbox, const std::wstring& launcher, size_t index,
                        DWORD delay_ms) {
    RunRequest request = sandbox.request({L"sleep=300"});
    request.program = launcher;
    request.stdout_file = sandbox.scratch() / (L"report" + std::to_wstring(index) + L".txt");
    // A file, not a pipe: Wine's desktop process, which a run killed while it makes its
    // first window may leave running, takes that process's standard error along (seen
    // holding this pipe after every process of the run had ended).
    request.stderr_file = sandbox.scratch() / (L"errors" + std::to_wstring(index) + L".txt");
    RunningProgram running = start_program(request);
    if (!running.started)
        return "failure: not started";
    bool ended = WaitForSingleObject(running.process, delay_ms) == WAIT_OBJECT_0;
    std::string moment = moment_of(sandbox.temp(), running.process_id, read_file(request.stdout_file), ended);
    (void)end_image_processes(launcher, KILLED_EXIT_STATUS);
    (void)TerminateProcess(running.process, KILLED_EXIT_STATUS);  // in case it was not matched
    (void)end_image_processes(launcher, KILLED_EXIT_STATUS);  // a child started meanwhile
    if (WaitForSingleObject(running.process, END_WAIT_MS) != WAIT_OBJECT_0)
        return "failure: the launcher could not be ended";
    finish_program(running, request);
    if (!wait_for_image_to_end(launcher, END_WAIT_MS))
        return "failure: a process of the run is left";
    return moment;
}

// Kills count runs at seeded moments, then checks that one ordinary start removes what
// they left. frame_bytes 0 packs the bundle as one frame.
void kill_runs_then_start_once(size_t count, size_t frame_bytes, uint32_t seed) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring packed = sandbox.scratch() / L"large.exe";
    if (frame_bytes == 0)
        write_packed_launcher(packed, slow_to_unpack_bundle(2718));
    else
        write_packed_launcher_in_frames(packed, slow_to_unpack_bundle(2718), frame_bytes);
    // One copy per run, so that each run's processes can be told by their image.
    std::vector<std::wstring> launchers(count);
    std::vector<DWORD> delays(count);
    std::mt19937 random(seed);
    for (size_t i = 0; i < count; ++i) {
        launchers[i] = sandbox.scratch() / (L"apps\\killed" + std::to_wstring(i) + L".exe");
        ASSERT_TRUE(CopyFileW(packed.c_str(), launchers[i].c_str(), FALSE));
        delays[i] = EARLIEST_KILL_MS + random() % (LATEST_KILL_MS - EARLIEST_KILL_MS);
    }
    write_file(sandbox.temp() + L"\\canary.txt", "the user's");
    std::vector<std::string> moments(count);
    run_on_threads(count, RUN_THREADS, [&](size_t index) {
        moments[index] = kill_run_at(sandbox, launchers[index], index, delays[index]);
    });
    std::map<std::string, size_t> tally;
    for (size_t i = 0; i < count; ++i) {
        ++tally[moments[i]];
        EXPECT_EQ(std::string::npos, moments[i].find("failure")) << "run " << i << ": " << moments[i];
    }
    size_t left = sandbox.temp_entries().size() - 1;  // the canary is not one of them
    printf("killed runs: %zu, directories left by them: %zu\n", count, left);
    for (const auto& [moment, runs] : tally)
        printf("  %s: %zu\n", moment.c_str(), runs);
    fflush(stdout);
    // The killed runs' own sweeps may already have removed what others left; what makes
    // the test is that runs were killed with their directory on disk.
    size_t killed_with_directory =
        tally["unpacking"] + tally["application running"] + tally["cleanup"];
    ASSERT_GT(killed_with_directory, 0u) << "no run was killed with its directory on disk";

    RunResult ordinary = sandbox.run({L"exit=5"});
    EXPECT_EQ(5u, ordinary.exit_status);
    std::map<std::wstring, bool> expected = {{L"canary.txt", false}};
    EXPECT_EQ(expected, sandbox.temp_entries());
    EXPECT_EQ("the user's", read_file(sandbox.temp() + L"\\canary.txt"));
}
}  // namespace

TEST(KilledRuns, OneOrdinaryStartRemovesEveryDirectoryTheyLeft) {
    kill_runs_then_start_once(count_from_environment(L"ZORBLE_ROBUST_KILL_RUNS", CI_RUNS), 0,
                              KILL_SEED);
}

// Killed while workers decode frames side by side: the same end.
TEST(KilledRuns, RunsKilledWhileFramesDecodeOnWorkersAreSweptToo) {
    kill_runs_then_start_once(count_from_environment(L"ZORBLE_ROBUST_KILL_RUNS", CI_RUNS),
                              size_t{1} << 20, KILL_SEED + 1);
}

// The launcher's test build ends its parent as a task manager would at the moment
// between the child's creation (suspended, holding the run's directory) and its resume:
// the child ends with it, and the next start's sweep leaves nothing behind. Ended right
// after the resume instead, the child runs on to its end as it always has (with no live
// parent it runs as a parent of its own). Fresh and cache mode, where the child is made
// after the fill has put the cache in place.
TEST(KilledRuns, ParentEndedBetweenItsChildsCreationAndResumeLeavesNoSuspendedChild) {
    struct Case {
        const char* name;
        const wchar_t* seam;
        bool cache;
        bool child_runs;
    };
    const Case cases[] = {
        {"fresh, before the resume", L"before-resume", false, false},
        {"fresh, after the resume", L"after-resume", false, true},
        {"cache fill, before the resume", L"before-resume", true, false},
        {"cache fill, after the resume", L"after-resume", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherSandbox sandbox;
        std::vector<MemoryEntry> entries = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
                                            entry_with_text(L"data\\readme.txt", "text")};
        std::wstring cache_folder = sandbox.temp() + L"\\cache";
        if (c.cache)
            write_cache_launcher(sandbox.launcher(), entries, SEAM_PAYLOAD_ID, L"{TEMP}\\cache",
                                 seamed_stub_path());
        else
            write_packed_launcher(sandbox.launcher(), entries, {}, seamed_stub_path());
        write_file(sandbox.temp() + L"\\canary.txt", "the user's");
        RunRequest request = sandbox.request({L"exit=9"});
        request.set_variables.push_back({END_AT_VARIABLE, c.seam});
        // Files, not pipes: a child left suspended would hold a pipe's end for ever.
        request.stdout_file = sandbox.scratch() / L"report.txt";
        request.stderr_file = sandbox.scratch() / L"error.txt";
        RunResult ended = run_program(request);
        EXPECT_EQ(ENDED_AT_SEAM_STATUS, ended.exit_status) << read_file(request.stderr_file);
        // A child that runs on may still be starting, not yet listed by its image: its
        // report is waited for first.
        std::string report;
        if (c.child_runs)
            report = wait_for_report(request.stdout_file, CHILD_END_WAIT_MS);
        bool child_ended = wait_for_image_to_end(sandbox.launcher(), CHILD_END_WAIT_MS);
        if (!child_ended)
            (void)end_image_processes(sandbox.launcher(), KILLED_EXIT_STATUS);  // for the next start
        if (!c.child_runs)
            report = read_file(request.stdout_file);
        if (c.child_runs) {
            EXPECT_TRUE(child_ended) << "the resumed child did not run to its end";
            EXPECT_FALSE(report_value(report, "pid").empty())
                << report << read_file(request.stderr_file);
        } else {
            EXPECT_TRUE(child_ended) << "the child was left suspended";
            EXPECT_EQ("", report);  // it never ran
        }

        RunResult next = sandbox.run({L"exit=5"});
        EXPECT_EQ(5u, next.exit_status) << next.standard_output << next.standard_error;
        std::map<std::wstring, bool> expected = {{L"canary.txt", false}};
        if (c.cache) {
            expected[L"cache"] = true;
            std::map<std::wstring, bool> cache_expected = {{cache_name(SEAM_PAYLOAD_ID), true}};
            EXPECT_EQ(cache_expected, list_directory(cache_folder));
            EXPECT_EQ(narrow(cache_folder + L"\\" + cache_name(SEAM_PAYLOAD_ID) + L"\\app.dll"),
                      report_value(next.standard_output, "module"));
        }
        EXPECT_EQ(expected, sandbox.temp_entries());
        EXPECT_EQ("the user's", read_file(sandbox.temp() + L"\\canary.txt"));
    }
}
