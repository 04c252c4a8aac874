// Many launchers at once: parents of one executable started together each get a target
// directory of their own, and an application that starts the launcher again many times,
// one after the other or several at once, gets nested instances only.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "launcher_sandbox.h"
#include "robust_checks.h"

namespace {
constexpr int PARENTS = 32;
constexpr int SEQUENTIAL_SPAWNS = 50;
constexpr int PARALLEL_SPAWNS = 8;
constexpr int PARALLEL_ROUNDS = 7;
constexpr int SPAWNED_EXIT_STATUS = 5;  // what the report module gives the ones it starts
constexpr DWORD RUN_TIMEOUT_MS = 120000;

// Watches the sandbox's temporary directory on a thread of its own until stopped, and
// gathers every name that appeared in it meanwhile.
class TempWatcher {
public:
    explicit TempWatcher(const LauncherSandbox& sandbox)
        : thread_([this, &sandbox] {
              while (!stop_) {
                  for (const auto& [name, is_directory] : sandbox.temp_entries())
                      seen_.insert(name);
                  Sleep(5);
              }
          }) {}
    std::set<std::wstring> stop() {
        stop_ = true;
        thread_.join();
        return seen_;
    }

private:
    std::atomic<bool> stop_{false};
    std::set<std::wstring> seen_;
    std::thread thread_;
};

// Runs the launcher with arguments while watching its temporary directory; checks that
// every report came from a nested instance below the one parent, that each spawned
// launcher gave the spawned status, and that one directory was all there ever was.
void expect_only_nested_instances(const std::vector<std::wstring>& arguments, size_t spawned) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunRequest request = sandbox.request(arguments);
    request.timeout_ms = RUN_TIMEOUT_MS;
    TempWatcher watcher(sandbox);
    RunResult result = run_program(request);
    std::set<std::wstring> seen = watcher.stop();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    std::vector<std::string> modules = report_values(result.standard_output, "module");
    std::vector<std::string> parents = report_values(result.standard_output, "parent");
    ASSERT_EQ(spawned + 1, modules.size()) << result.standard_output.substr(0, 2000);
    ASSERT_EQ(spawned + 1, parents.size());
    for (size_t i = 0; i < modules.size(); ++i) {
        EXPECT_EQ(modules.front(), modules[i]) << i;
        EXPECT_EQ(std::to_string(result.process_id), parents[i]) << i;
    }
    std::vector<std::string> statuses = report_values(result.standard_output, "spawned-status");
    EXPECT_EQ(std::vector<std::string>(spawned, std::to_string(SPAWNED_EXIT_STATUS)), statuses);
    EXPECT_EQ(1u, seen.size()) << "directories seen during the run";
    EXPECT_TRUE(sandbox.temp_entries().empty());
}
}  // namespace

TEST(ManyAtOnce, ParentsStartedTogetherEachUnpackIntoTheirOwnDirectory) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::vector<RunRequest> requests;
    for (int i = 0; i < PARENTS; ++i) {
        requests.push_back(sandbox.request({L"sleep=1000", L"exit=" + std::to_wstring(10 + i)}));
        requests.back().timeout_ms = RUN_TIMEOUT_MS;
    }
    std::vector<RunningProgram> running;
    for (const RunRequest& request : requests)
        running.push_back(start_program(request));
    std::vector<RunResult> results;
    for (int i = 0; i < PARENTS; ++i)
        results.push_back(finish_program(running[i], requests[i]));
    std::set<std::string> modules;
    std::set<std::string> directories;
    size_t wine_faults = 0;
    for (int i = 0; i < PARENTS; ++i) {
        SCOPED_TRACE(i);
        const RunResult& result = results[i];
        ASSERT_FALSE(result.timed_out);
        if (is_wines_start_fault(result)) {
            ++wine_faults;
            continue;
        }
        EXPECT_EQ(static_cast<DWORD>(10 + i), result.exit_status) << result.standard_error;
        EXPECT_EQ(std::to_string(result.process_id), report_value(result.standard_output, "parent"));
        std::string module = report_value(result.standard_output, "module");
        EXPECT_NE("", module);
        modules.insert(module);
        directories.insert(module.substr(0, module.rfind('\\')));
    }
    EXPECT_LT(wine_faults, static_cast<size_t>(PARENTS) / 4);
    EXPECT_EQ(PARENTS - wine_faults, modules.size());
    EXPECT_EQ(PARENTS - wine_faults, directories.size());
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(ManyAtOnce, LaunchersStartedOneAfterTheOtherByTheApplicationAreNested) {
    expect_only_nested_instances({L"spawn=" + std::to_wstring(SEQUENTIAL_SPAWNS)}, SEQUENTIAL_SPAWNS);
}

TEST(ManyAtOnce, LaunchersStartedEightAtATimeByTheApplicationAreNested) {
    std::vector<std::wstring> arguments(PARALLEL_ROUNDS,
                                        L"spawn-parallel=" + std::to_wstring(PARALLEL_SPAWNS));
    expect_only_nested_instances(arguments, PARALLEL_ROUNDS * PARALLEL_SPAWNS);
}
