// Cache mode under load and killing: many first starts at once end with one cache
// directory and no working directory, and a fill killed at a seeded random moment leaves
// nothing that the next start does not mend, and two versions started together never run
// with files missing. ZORBLE_ROBUST_CACHE_KILLS sets the number of killed fills,
// ZORBLE_ROBUST_CACHE_ROUNDS the rounds of two versions.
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
constexpr size_t CI_ROUNDS = 8;
constexpr size_t STARTS_PER_VERSION = 3;
constexpr DWORD STAGGER_RANGE_MS = 120;
// Enough entries that a start's check and a sweep's removal each take some milliseconds.
constexpr int ROUND_FILES = 200;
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
    size_t wine_faults = 0;
    for (int i = 0; i < FIRST_STARTS; ++i) {
        SCOPED_TRACE(i);
        RunResult result = finish_program(running[i], requests[i]);
        ASSERT_FALSE(result.timed_out);
        if (is_wines_start_fault(result)) {
            ++wine_faults;
            continue;
        }
        EXPECT_EQ(static_cast<DWORD>(20 + i), result.exit_status) << result.standard_error;
        std::string module = report_value(result.standard_output, "module");
        if (module == narrow(cache + L"\\app.dll"))
            ++from_cache;
        else  // a start whose winner was not yet sound runs fresh; nothing else is right
            EXPECT_EQ(0u, module.find(narrow(sandbox.temp() + L"\\onefile_"))) << module;
    }
    printf("first starts at once: %d, run from the cache: %zu, faults of Wine's in starting a "
           "child: %zu\n", FIRST_STARTS, from_cache, wine_faults);
    EXPECT_LT(wine_faults, static_cast<size_t>(FIRST_STARTS) / 4);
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

TEST(CacheFill, TwoVersionsStartedInterleavedNeverRunWithFilesMissing) {
    // Each version's start sweeps the other's cache while the other's start checks and
    // holds it. A top-level name that sorts before the record is what a removal reaches
    // first, so a start that checked the cache before it would run without the file.
    // ZORBLE_ROBUST_CACHE_ROUNDS sets the number of rounds.
    size_t rounds = count_from_environment(L"ZORBLE_ROBUST_CACHE_ROUNDS", CI_ROUNDS);
    LauncherSandbox sandbox;
    write_canaries(sandbox);
    struct Version {
        std::wstring exe;
        std::string first;
        uint64_t id;
    };
    const Version versions[] = {
        {sandbox.scratch() / L"apps\\older.exe", "the older version", PAYLOAD_ID},
        {sandbox.scratch() / L"apps\\newer.exe", "the newer version", PAYLOAD_ID + 1}};
    for (const Version& version : versions) {
        std::vector<MemoryEntry> entries = {
            entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
            entry_with_text(L"!first.txt", version.first)};
        for (int file = 0; file < ROUND_FILES; ++file)
            entries.push_back(entry_with_text(L"data\\f" + std::to_wstring(file) + L".txt", "f"));
        write_cache_launcher(version.exe, entries, version.id, CACHE_SPEC);
    }
    std::mt19937 random(KILL_SEED);
    size_t from_cache = 0;
    size_t removed = 0;
    size_t wine_faults = 0;
    uint64_t made_before[2] = {0, 0};
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Starts of the two versions in turn, each a seeded random delay after the one
        // before, so that starts land anywhere in the other version's start-up and
        // sweep; which version begins alternates.
        std::vector<RunRequest> requests;
        std::vector<size_t> version_of;
        for (size_t start = 0; start < 2 * STARTS_PER_VERSION; ++start) {
            size_t version = (start + round) % 2;
            requests.push_back(sandbox.request({L"show-file=!first.txt", L"exit=7"}));
            requests.back().program = versions[version].exe;
            requests.back().timeout_ms = RUN_TIMEOUT_MS;
            version_of.push_back(version);
        }
        std::vector<RunningProgram> running;
        for (const RunRequest& request : requests) {
            running.push_back(start_program(request));
            Sleep(static_cast<DWORD>(random() % STAGGER_RANGE_MS));
        }
        for (size_t i = 0; i < running.size(); ++i) {
            RunResult result = finish_program(running[i], requests[i]);
            ASSERT_FALSE(result.timed_out);
            if (is_wines_start_fault(result)) {
                ++wine_faults;
                continue;
            }
            EXPECT_EQ(7u, result.exit_status) << result.standard_error;
            EXPECT_EQ(versions[version_of[i]].first, report_value(result.standard_output, "file"))
                << "a start ran with its files missing";
            std::string module = report_value(result.standard_output, "module");
            from_cache += module.find(narrow(sandbox.temp() + L"\\cache\\")) == 0 ? 1 : 0;
        }
        // A cache made anew since the last round: the other version's sweep removed it.
        for (size_t i = 0; i < 2; ++i) {
            std::wstring cache = sandbox.temp() + L"\\cache\\" + cache_name(versions[i].id);
            std::map<std::wstring, FileStamp> stamps = file_stamps(cache);
            uint64_t made = stamps.count(L"app.dll") ? stamps[L"app.dll"].created : 0;
            removed += made != made_before[i] && made_before[i] != 0 ? 1 : 0;
            made_before[i] = made;
        }
    }
    printf("rounds of two interleaved versions: %zu, starts run from a cache: %zu of %zu, "
           "caches the other version removed: %zu, faults of Wine's in starting a child: %zu\n",
           rounds, from_cache, 2 * STARTS_PER_VERSION * rounds, removed, wine_faults);
    EXPECT_LT(wine_faults, 2 * STARTS_PER_VERSION * rounds / 4);
    EXPECT_GT(from_cache, 0u);
    EXPECT_GT(removed, 0u) << "no sweep ever met the other version's cache";
    expect_canaries(sandbox);
}
