// Cache mode under load and killing: many first starts at once end with one cache
// directory and no working directory, and a fill killed at a seeded random moment leaves
// nothing that the next start does not mend. ZORBLE_ROBUST_CACHE_KILLS sets the number of
// killed fills.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "cache_launcher.h"
#include "launcher_sandbox.h"
#include "payload/cache_record.h"
#include "robust_checks.h"

namespace {
constexpr uint64_t PAYLOAD_ID = 0x5eed5eed00c0ffeeull;
constexpr wchar_t CACHE_SPEC[] = L"{TEMP}\\cache";
constexpr int FIRST_STARTS = 16;
constexpr size_t CI_KILLS = 6;
constexpr uint32_t KILL_SEED = 2026;
constexpr DWORD EARLIEST_KILL_MS = 10;
constexpr DWORD LATEST_KILL_MS = 800;  // about a process start and a whole fill
constexpr int SMALL_FILES = 600;
constexpr DWORD RUN_TIMEOUT_MS = 180000;
constexpr DWORD END_WAIT_MS = 30000;
constexpr UINT KILLED_EXIT_STATUS = 0xDEAD;

std::set<std::wstring> names_in(const std::wstring& folder) {
    std::set<std::wstring> names;
    for (const auto& [name, is_directory] : list_directory(folder))
        names.insert(name);
    return names;
}

std::map<std::wstring, std::string> cache_tree(const std::wstring& cache) {
    std::map<std::wstring, std::string> tree = list_tree(cache);
    tree.erase(CACHE_RECORD_NAME);
    return tree;
}

void write_canaries(const LauncherSandbox& sandbox) {
    write_file(sandbox.temp() + L"\\cache\\canary.txt", "beside the cache");
    write_file(sandbox.temp() + L"\\canary.txt", "in the temporary folder");
    write_file(sandbox.scratch() / L"apps\\canary.txt", "beside the executable");
}

void expect_canaries(const LauncherSandbox& sandbox) {
    EXPECT_EQ("beside the cache", read_file(sandbox.temp() + L"\\cache\\canary.txt"));
    EXPECT_EQ("in the temporary folder", read_file(sandbox.temp() + L"\\canary.txt"));
    EXPECT_EQ("beside the executable", read_file(sandbox.scratch() / L"apps\\canary.txt"));
}
}  // namespace

TEST(CacheFill, SixteenFirstStartsAtOnceAllRunAndLeaveOneCache) {
    LauncherSandbox sandbox;
    std::vector<MemoryEntry> entries = slow_to_unpack_bundle(16);
    write_cache_launcher(sandbox.launcher(), entries, PAYLOAD_ID, CACHE_SPEC);
    write_canaries(sandbox);
    std::vector<RunRequest> requests;
    for (int i = 0; i < FIRST_STARTS; ++i) {
        requests.push_back(sandbox.request({L"exit=" + std::to_wstring(20 + i)}));
        requests.back().timeout_ms = RUN_TIMEOUT_MS;
    }
    std::vector<RunningProgram> running;
    for (const RunRequest& request : requests)
        running.push_back(start_program(request));
    std::wstring cache = sandbox.temp() + L"\\cache\\" + cache_name(PAYLOAD_ID);
    size_t from_cache = 0;
    for (int i = 0; i < FIRST_STARTS; ++i) {
        SCOPED_TRACE(i);
        RunResult result = finish_program(running[i], requests[i]);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(static_cast<DWORD>(20 + i), result.exit_status) << result.standard_error;
        std::string module = report_value(result.standard_output, "module");
        if (module == narrow(cache + L"\\app.dll"))
            ++from_cache;
        else  // a start whose winner was not yet sound runs fresh; nothing else is right
            EXPECT_EQ(0u, module.find(narrow(sandbox.temp() + L"\\onefile_"))) << module;
    }
    printf("first starts at once: %d, run from the cache: %zu\n", FIRST_STARTS, from_cache);
    EXPECT_GT(from_cache, 0u);
    std::set<std::wstring> expected = {L"canary.txt", cache_name(PAYLOAD_ID)};
    EXPECT_EQ(expected, names_in(sandbox.temp() + L"\\cache"));
    EXPECT_EQ(expected_tree(entries), cache_tree(cache));
    std::set<std::wstring> temp_expected = {L"cache", L"canary.txt"};
    EXPECT_EQ(temp_expected, names_in(sandbox.temp()));
    expect_canaries(sandbox);
}

TEST(CacheFill, AFillKilledAtARandomMomentLeavesNothingTheNextStartDoesNotMend) {
    size_t count = count_from_environment(L"ZORBLE_ROBUST_CACHE_KILLS", CI_KILLS);
    LauncherSandbox sandbox;
    // Many small files besides: writing costs per file, so the fill lasts long enough
    // for the kills to land inside it.
    std::vector<MemoryEntry> entries = slow_to_unpack_bundle(77);
    for (int file = 0; file < SMALL_FILES; ++file)
        entries.push_back(entry_with_text(L"small\\s" + std::to_wstring(file) + L".txt",
                                          std::string(100 + file, 's')));
    write_cache_launcher(sandbox.launcher(), entries, PAYLOAD_ID, CACHE_SPEC);
    write_canaries(sandbox);
    std::wstring folder = sandbox.temp() + L"\\cache";
    std::wstring cache = folder + L"\\" + cache_name(PAYLOAD_ID);
    std::mt19937 random(KILL_SEED);
    size_t killed_while_filling = 0;
    for (size_t run = 0; run < count; ++run) {
        SCOPED_TRACE(run);
        remove_tree(cache);  // every killed start is a first start
        DWORD delay = EARLIEST_KILL_MS + random() % (LATEST_KILL_MS - EARLIEST_KILL_MS);
        RunRequest request = sandbox.request({L"sleep=200"});
        request.stdout_file = sandbox.scratch() / L"killed.txt";
        request.stderr_file = sandbox.scratch() / L"killed-errors.txt";
        RunningProgram running = start_program(request);
        ASSERT_TRUE(running.started);
        bool ended = WaitForSingleObject(running.process, delay) == WAIT_OBJECT_0;
        bool filling = false;
        for (const std::wstring& name : names_in(folder))
            filling = filling || name.find(L".work-") != std::wstring::npos;
        killed_while_filling += !ended && filling ? 1 : 0;
        (void)end_image_processes(sandbox.launcher(), KILLED_EXIT_STATUS);
        (void)TerminateProcess(running.process, KILLED_EXIT_STATUS);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(running.process, END_WAIT_MS));
        finish_program(running, request);
        ASSERT_TRUE(wait_for_image_to_end(sandbox.launcher(), END_WAIT_MS));
        EXPECT_FALSE(directory_exists(cache) && cache_tree(cache) != expected_tree(entries))
            << "a killed fill left a half-filled cache in place";

        RunResult next = sandbox.run({L"exit=9"});
        EXPECT_EQ(9u, next.exit_status) << next.standard_error;
        EXPECT_EQ(narrow(cache + L"\\app.dll"), report_value(next.standard_output, "module"));
        EXPECT_EQ(expected_tree(entries), cache_tree(cache));
        std::set<std::wstring> expected = {L"canary.txt", cache_name(PAYLOAD_ID)};
        EXPECT_EQ(expected, names_in(folder)) << "a working directory is left";
        std::set<std::wstring> temp_expected = {L"cache", L"canary.txt"};
        EXPECT_EQ(temp_expected, names_in(sandbox.temp()));
    }
    printf("killed fills: %zu, killed with a working directory on disk: %zu\n", count,
           killed_while_filling);
    EXPECT_GT(killed_while_filling, 0u) << "no start was killed while filling";
    expect_canaries(sandbox);
}
