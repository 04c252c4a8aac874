// Cache mode as users meet it: the first start fills the payload's cache directory, later
// starts reuse it without writing, a damaged cache is replaced (a file taken away during
// the fill, contents a power cut zeroed, a main module the system refuses), a cache that
// is not this user's or that a running process uses is left alone (the start runs fresh),
// an older version's cache goes once nothing runs from it, and another program's cache
// in the same folder never goes. Canary files beside the cache, in the
// current directory, beside the executable and in %TEMP% survive every start.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <set>
#include <thread>

#include "cache_launcher.h"
#include "disk/private_directory.h"
#include "host_links.h"
#include "launcher_sandbox.h"
#include "pack/cli/commands.h"
#include "pack/image/launch_settings.h"
#include "payload/cache_record.h"

namespace {
constexpr uint64_t PAYLOAD_ID = 0x0123456789abcdefull;
constexpr uint64_t OLDER_PAYLOAD_ID = 0x00000000feedbeefull;
constexpr wchar_t CACHE_SPEC[] = L"{TEMP}\\cache";
constexpr char MESSAGE[] = "the bundle's own message";

// Watches a folder on a thread of its own until stopped and gathers every name seen in it.
class FolderWatcher {
public:
    explicit FolderWatcher(std::wstring folder)
        : folder_(std::move(folder)), thread_([this] {
              while (!stop_) {
                  for (const auto& [name, is_directory] : list_directory(folder_))
                      seen_.insert(name);
                  Sleep(2);
              }
          }) {}
    std::set<std::wstring> stop() {
        stop_ = true;
        thread_.join();
        return seen_;
    }

private:
    std::wstring folder_;
    std::atomic<bool> stop_{false};
    std::set<std::wstring> seen_;
    std::thread thread_;
};

// A sandbox with a cache-mode launcher, its bundle and canary files where a deletion that
// strays would reach first.
class CacheSandbox {
public:
    CacheSandbox() : current_(sandbox_.scratch() / L"current") {
        entries_ = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
                    entry_with_text(L"data\\message.txt", MESSAGE),
                    entry_with_text(L"data\\deeper\\more.bin", std::string(70000, 'x')),
                    entry_with_text(L"empty.txt", "")};
        write_cache_launcher(sandbox_.launcher(), entries_, PAYLOAD_ID, CACHE_SPEC);
        write_file(folder() + L"\\canary.txt", "beside the cache");
        write_file(current_ + L"\\canary.txt", "in the current directory");
        write_file(sandbox_.scratch() / L"apps\\canary.txt", "beside the executable");
        write_file(sandbox_.temp() + L"\\canary.txt", "in the temporary folder");
        canaries_ = canary_files();
    }
    const LauncherSandbox& sandbox() const { return sandbox_; }
    const std::vector<MemoryEntry>& entries() const { return entries_; }
    std::wstring folder() const { return sandbox_.temp() + L"\\cache"; }
    std::wstring cache() const { return folder() + L"\\" + cache_name(PAYLOAD_ID); }

    RunResult run(std::vector<std::wstring> arguments, const std::wstring& launcher = {}) const {
        RunRequest request = sandbox_.request(std::move(arguments));
        request.current_directory = current_;
        if (!launcher.empty())
            request.program = launcher;
        return run_program(request);
    }

    // What the cache holds besides its record.
    std::map<std::wstring, std::string> cache_tree() const {
        std::map<std::wstring, std::string> tree = list_tree(cache());
        tree.erase(CACHE_RECORD_NAME);
        return tree;
    }

    // Names in the cache's folder and in %TEMP% besides the canaries and the cache folder.
    std::set<std::wstring> folder_names() const {
        std::set<std::wstring> names;
        for (const auto& [name, is_directory] : list_directory(folder()))
            names.insert(name);
        return names;
    }
    std::set<std::wstring> temp_names() const {
        std::set<std::wstring> names;
        for (const auto& [name, is_directory] : sandbox_.temp_entries())
            if (name != L"cache" && name != L"canary.txt")
                names.insert(name);
        return names;
    }

    std::map<std::wstring, std::string> canary_files() const {
        return {{L"cache", read_file(folder() + L"\\canary.txt")},
                {L"current", read_file(current_ + L"\\canary.txt")},
                {L"apps", read_file(sandbox_.scratch() / L"apps\\canary.txt")},
                {L"temp", read_file(sandbox_.temp() + L"\\canary.txt")}};
    }
    void expect_canaries() const { EXPECT_EQ(canaries_, canary_files()); }

    // A run that shows the bundle's message from the cache, and the cache sound after it.
    // Besides, the cache's folder holds nothing but the canary and the cache, unless
    // a working directory's name is allowed.
    void expect_run_from_cache(const std::vector<std::wstring>& extra = {},
                               bool allow_work = false) const {
        std::vector<std::wstring> arguments = {L"show-file=data\\message.txt", L"exit=7"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        RunResult result = run(arguments);
        EXPECT_EQ(7u, result.exit_status) << result.standard_error;
        EXPECT_EQ(std::string(MESSAGE), report_value(result.standard_output, "file"));
        EXPECT_EQ(narrow(cache() + L"\\app.dll"), report_value(result.standard_output, "module"));
        EXPECT_EQ(expected_tree(entries_), cache_tree());
        std::set<std::wstring> expected = {L"canary.txt", cache_name(PAYLOAD_ID)};
        std::set<std::wstring> names = folder_names();
        if (allow_work)
            names.erase(work_directory());
        EXPECT_EQ(expected, names) << "a working directory is left";
        EXPECT_TRUE(temp_names().empty());
    }

    // The one name of a working directory in the cache's folder, or empty.
    std::wstring work_directory() const {
        std::wstring found;
        for (const std::wstring& name : folder_names())
            if (name.find(L".work-") != std::wstring::npos)
                found = name;
        return found;
    }

private:
    LauncherSandbox sandbox_;
    std::wstring current_;
    std::vector<MemoryEntry> entries_;
    std::map<std::wstring, std::string> canaries_;
};

}  // namespace

TEST(CacheMode, SecondStartDecodesNothingAndRunsWithTheSameFiles) {
    CacheSandbox cache;
    cache.expect_run_from_cache();
    std::map<std::wstring, FileStamp> before = file_stamps(cache.cache());
    ASSERT_EQ(cache.entries().size() + 1, before.size());  // the record too
    Sleep(50);                                             // a rewrite would show in the times
    FolderWatcher watcher(cache.folder());
    cache.expect_run_from_cache();
    std::set<std::wstring> seen = watcher.stop();
    EXPECT_EQ(before, file_stamps(cache.cache())) << "a reuse wrote into the cache";
    std::set<std::wstring> expected = {L"canary.txt", cache_name(PAYLOAD_ID)};
    EXPECT_EQ(expected, seen) << "a reuse made a working directory";
    cache.expect_canaries();
}

// A warm start's parent has loaded nothing beyond what every process has (no shell32, nor
// the user and graphics libraries behind it) when its child runs; the arguments still
// reach the application as they were given.
TEST(CacheMode, AWarmStartsParentLoadsNoLibraryOfItsOwn) {
    CacheSandbox cache;
    cache.expect_run_from_cache();  // fills it
    const std::wstring awkward = L"an \"awkward\"\targument\\";
    RunResult result = cache.run({L"parent-modules", awkward, L""});
    ASSERT_EQ(0u, result.exit_status) << result.standard_error;
    EXPECT_EQ(narrow(cache.cache() + L"\\app.dll"),
              report_value(result.standard_output, "module"));
    EXPECT_EQ(narrow(awkward), report_value(result.standard_output, "argv[2]"));
    EXPECT_EQ("4", report_value(result.standard_output, "argc"));
    EXPECT_EQ("", report_value(result.standard_output, "argv[3]"));
    std::wstring launcher = cache.sandbox().launcher();
    launcher = launcher.substr(launcher.find_last_of(L'\\') + 1);
    CharLowerW(launcher.data());
    std::vector<std::string> modules = report_values(result.standard_output, "parent-module");
    std::set<std::string> loaded(modules.begin(), modules.end());
    std::set<std::string> every_process = {narrow(launcher), "ntdll.dll", "kernel32.dll",
                                           "kernelbase.dll", "msvcrt.dll"};
    EXPECT_EQ(every_process, loaded) << result.standard_output;
    cache.expect_canaries();
}

TEST(CacheMode, NestedInstancesReuseTheCachedDirectory) {
    CacheSandbox cache;
    RunResult result = cache.run({L"spawn=2", L"spawn-parallel=2"});
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    std::vector<std::string> modules = report_values(result.standard_output, "module");
    ASSERT_EQ(5u, modules.size());
    for (const std::string& module : modules)
        EXPECT_EQ(narrow(cache.cache() + L"\\app.dll"), module);
    EXPECT_EQ(std::vector<std::string>(4, "5"),
              report_values(result.standard_output, "spawned-status"));
    EXPECT_EQ(expected_tree(cache.entries()), cache.cache_tree());
    cache.expect_canaries();
}

TEST(CacheMode, DamagedCachesAreReplacedAndEveryStartRunsWithTheRightFiles) {
    struct Case {
        const char* damage;
        void (*apply)(const std::wstring& cache, const std::wstring& elsewhere);
    };
    const Case cases[] = {
        {"a file missing",
         [](const std::wstring& c, const std::wstring&) {
             DeleteFileW((c + L"\\data\\message.txt").c_str());
         }},
        {"a file shorter",
         [](const std::wstring& c, const std::wstring&) {
             write_file(c + L"\\data\\message.txt", "short");
         }},
        {"a file longer",
         [](const std::wstring& c, const std::wstring&) {
             write_file(c + L"\\data\\message.txt", std::string(MESSAGE) + " and more");
         }},
        {"a link in place of a file",
         [](const std::wstring& c, const std::wstring& elsewhere) {
             // To a directory: a Unix link to a file looks like the file itself under
             // Wine, of whatever size the file has (see the README's notes on Wine).
             write_file(elsewhere + L"\\message.txt", "elsewhere");
             DeleteFileW((c + L"\\data\\message.txt").c_str());
             point_link(c + L"\\data\\message.txt", elsewhere);
         }},
        {"a directory in place of a file",
         [](const std::wstring& c, const std::wstring&) {
             DeleteFileW((c + L"\\empty.txt").c_str());
             CreateDirectoryW((c + L"\\empty.txt").c_str(), nullptr);
         }},
        {"a directory missing",
         [](const std::wstring& c, const std::wstring&) { remove_tree(c + L"\\data\\deeper"); }},
        {"the record missing",
         [](const std::wstring& c, const std::wstring&) {
             DeleteFileW((c + L"\\" + CACHE_RECORD_NAME).c_str());
         }},
        {"the record naming another payload",
         [](const std::wstring& c, const std::wstring&) {
             std::wstring record = c + L"\\" + CACHE_RECORD_NAME;
             std::string bytes = read_file(record);
             bytes[8] ^= 0x01;  // the payload id follows the 8-byte form mark
             write_file(record, bytes);
         }},
        {"the record cut short",
         [](const std::wstring& c, const std::wstring&) {
             std::wstring record = c + L"\\" + CACHE_RECORD_NAME;
             std::string bytes = read_file(record);
             write_file(record, bytes.substr(0, bytes.size() - 3));
         }},
    };
    CacheSandbox cache;
    std::wstring elsewhere = cache.sandbox().scratch() / L"elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    cache.expect_run_from_cache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        c.apply(cache.cache(), elsewhere);
        std::map<std::wstring, std::string> elsewhere_before = list_tree(elsewhere);
        // Under Wine no Windows call removes a Unix link as itself, so the replaced cache
        // stays with the link in it (and nothing is removed through it).
        bool link_stays = running_under_wine() &&
                          std::string(c.damage).find("link") != std::string::npos;
        cache.expect_run_from_cache({}, link_stays);
        EXPECT_EQ(elsewhere_before, list_tree(elsewhere)) << "the repair reached through a link";
        if (link_stays) {
            std::wstring replaced = cache.folder() + L"\\" + cache.work_directory();
            ASSERT_NE(cache.folder() + L"\\", replaced) << "the replaced cache is gone";
            EXPECT_TRUE(remove_link(replaced + L"\\data\\message.txt"));
            remove_tree(replaced);
        }
        // Sound afterwards: the next start reuses it as it is.
        std::map<std::wstring, FileStamp> repaired = file_stamps(cache.cache());
        cache.expect_run_from_cache();
        EXPECT_EQ(repaired, file_stamps(cache.cache()));
        cache.expect_canaries();
    }
}

TEST(CacheMode, ADamagedCacheInUseStaysAndTheStartRunsFresh) {
    CacheSandbox cache;
    cache.expect_run_from_cache();
    std::wstring go = cache.sandbox().scratch() / L"go";
    RunRequest holder = cache.sandbox().request({L"wait-for=" + go, L"exit=3"});
    // Files, not pipes: what the run starts (Wine's desktop process) may hold a pipe open.
    holder.stdout_file = cache.sandbox().scratch() / L"holder.txt";
    holder.stderr_file = cache.sandbox().scratch() / L"holder-errors.txt";
    RunningProgram running = start_program(holder);
    ASSERT_FALSE(report_value(wait_for_report(holder.stdout_file), "pid").empty());
    DeleteFileW((cache.cache() + L"\\data\\message.txt").c_str());
    std::map<std::wstring, std::string> damaged = list_tree(cache.cache());

    RunResult fresh = cache.run({L"show-file=data\\message.txt", L"exit=4"});
    EXPECT_EQ(4u, fresh.exit_status) << fresh.standard_error;
    EXPECT_EQ(std::string(MESSAGE), report_value(fresh.standard_output, "file"));
    std::string module = report_value(fresh.standard_output, "module");
    EXPECT_EQ(0u, module.find(narrow(cache.sandbox().temp() + L"\\onefile_"))) << module;
    EXPECT_EQ(damaged, list_tree(cache.cache())) << "a cache in use was changed";
    EXPECT_TRUE(cache.temp_names().empty()) << "the fresh run left its directory";

    write_file(go, "");
    EXPECT_EQ(3u, finish_program(running, holder).exit_status);
    cache.expect_run_from_cache();  // repaired by the first start after the holder ended
    cache.expect_canaries();
}

TEST(CacheMode, ACacheThatIsNotThisUsersOwnIsNeverUsedOrRemoved) {
    struct Case {
        const char* kind;
        bool (*plant)(const std::wstring& cache, const std::wstring& elsewhere);
    };
    const Case cases[] = {
        {"a directory with the default access list",
         [](const std::wstring& c, const std::wstring&) {
             return CreateDirectoryW(c.c_str(), nullptr) != FALSE;
         }},
        {"a link to a private directory",
         [](const std::wstring& c, const std::wstring& elsewhere) {
             return create_private_directory(elsewhere.c_str()) && point_link(c, elsewhere);
         }},
        {"a file",
         [](const std::wstring& c, const std::wstring&) {
             write_file(c, "a file of the cache's name");
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CacheSandbox cache;
        std::wstring elsewhere = cache.sandbox().scratch() / L"elsewhere";
        CreateDirectoryW(cache.folder().c_str(), nullptr);
        ASSERT_TRUE(c.plant(cache.cache(), elsewhere));
        write_file(cache.cache() + L"\\app.dll", "MZ planted");  // fails for the file
        std::map<std::wstring, std::string> planted = list_tree(cache.cache());
        std::map<std::wstring, std::string> elsewhere_before = list_tree(elsewhere);
        DWORD attributes = GetFileAttributesW(cache.cache().c_str());
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            RunResult result = cache.run({L"show-file=data\\message.txt", L"exit=6"});
            EXPECT_EQ(6u, result.exit_status) << result.standard_error;
            EXPECT_EQ("", result.standard_error);
            EXPECT_EQ(std::string(MESSAGE), report_value(result.standard_output, "file"));
            std::string module = report_value(result.standard_output, "module");
            EXPECT_EQ(0u, module.find(narrow(cache.sandbox().temp() + L"\\onefile_"))) << module;
            EXPECT_EQ(attributes, GetFileAttributesW(cache.cache().c_str()));
            EXPECT_EQ(planted, list_tree(cache.cache()));
            EXPECT_EQ(elsewhere_before, list_tree(elsewhere));
            EXPECT_TRUE(cache.temp_names().empty());
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            remove_link(cache.cache());
        cache.expect_canaries();
    }
}

TEST(CacheMode, AnOlderVersionRunningIsUntouchedAndGoesAfterItEnded) {
    CacheSandbox cache;
    std::wstring older = cache.sandbox().scratch() / L"apps\\older.exe";
    std::vector<MemoryEntry> older_entries = {
        entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
        entry_with_text(L"data\\message.txt", "the older version")};
    write_cache_launcher(older, older_entries, OLDER_PAYLOAD_ID, CACHE_SPEC);
    std::wstring older_cache = cache.folder() + L"\\" + cache_name(OLDER_PAYLOAD_ID);
    std::wstring go = cache.sandbox().scratch() / L"go";
    RunRequest holder = cache.sandbox().request(
        {L"wait-for=" + go, L"show-file=data\\message.txt"});
    holder.program = older;
    holder.stdout_file = cache.sandbox().scratch() / L"older.txt";
    holder.stderr_file = cache.sandbox().scratch() / L"older-errors.txt";
    RunningProgram running = start_program(holder);
    ASSERT_FALSE(report_value(wait_for_report(holder.stdout_file), "pid").empty());
    std::map<std::wstring, FileStamp> older_stamps = file_stamps(older_cache);
    ASSERT_EQ(3u, older_stamps.size());

    RunResult newer = cache.run({L"show-file=data\\message.txt", L"exit=7"});
    EXPECT_EQ(7u, newer.exit_status);
    EXPECT_EQ(std::string(MESSAGE), report_value(newer.standard_output, "file"));
    EXPECT_EQ(older_stamps, file_stamps(older_cache)) << "a running version's cache changed";
    EXPECT_EQ("the older version", read_file(older_cache + L"\\data\\message.txt"));

    write_file(go, "");
    EXPECT_EQ(0u, finish_program(running, holder).exit_status);
    EXPECT_EQ("the older version", report_value(read_file(holder.stdout_file), "file"));
    EXPECT_TRUE(directory_exists(older_cache)) << "removed at its own end";
    cache.expect_run_from_cache();  // the only cache left is this payload's
    EXPECT_FALSE(directory_exists(older_cache));
    cache.expect_canaries();
}

TEST(CacheMode, AConsoleEventEndsTheRunAndKeepsTheCache) {
    CacheSandbox cache;
    cache.expect_run_from_cache();
    std::map<std::wstring, FileStamp> before = file_stamps(cache.cache());
    std::wstring go = cache.sandbox().scratch() / L"never";
    RunRequest request = cache.sandbox().request({L"wait-for=" + go});
    request.stdout_file = cache.sandbox().scratch() / L"report.txt";
    request.stderr_file = cache.sandbox().scratch() / L"errors.txt";
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    DWORD child_id = static_cast<DWORD>(std::stoul("0" + report_value(report, "pid")));
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_id);
    ASSERT_NE(nullptr, child);
    ASSERT_TRUE(deliver_console_event(running.process, CTRL_C_EVENT));
    RunResult ended = finish_program(running, request);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 20000)) << "the child outlived the run";
    CloseHandle(child);
    EXPECT_EQ(before, file_stamps(cache.cache())) << "the event's cleanup touched the cache";
    cache.expect_run_from_cache();
    EXPECT_EQ(before, file_stamps(cache.cache()));
    cache.expect_canaries();
}

TEST(CacheMode, ALauncherPackedForCacheModeFindsItsCacheByThePackersId) {
    LauncherSandbox sandbox;
    std::vector<MemoryEntry> entries = {
        entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
        entry_with_text(L"data\\message.txt", MESSAGE)};
    LaunchSettings settings = choose_launch_settings(std::string("{TEMP}\\packed"), true,
                                                     u"tool.exe", u"0a1b2c3d");
    write_packed_launcher(sandbox.launcher(), entries, settings);
    uint64_t id = packed_payload_id(sandbox.launcher());
    ASSERT_NE(0u, id);
    std::wstring cache = sandbox.temp() + L"\\packed\\" + cache_name(id);
    RunResult first = sandbox.run({L"show-file=data\\message.txt", L"exit=3"});
    EXPECT_EQ(3u, first.exit_status) << first.standard_error;
    EXPECT_EQ(narrow(cache + L"\\app.dll"), report_value(first.standard_output, "module"));
    std::map<std::wstring, FileStamp> before = file_stamps(cache);
    RunResult second = sandbox.run({L"show-file=data\\message.txt", L"exit=4"});
    EXPECT_EQ(4u, second.exit_status) << second.standard_error;
    EXPECT_EQ(MESSAGE, report_value(second.standard_output, "file"));
    EXPECT_EQ(before, file_stamps(cache));
    std::map<std::wstring, std::string> tree = list_tree(cache);
    tree.erase(CACHE_RECORD_NAME);
    EXPECT_EQ(expected_tree(entries), tree);
}

namespace {
// Packs the report program as bin\tool.exe with a data file into the sandbox's launcher,
// cached in {TEMP}\programs; the cache directory's path in cache.
void pack_cached_program(const LauncherSandbox& sandbox, std::wstring* cache) {
    std::wstring app = sandbox.scratch() / L"app";
    write_file(app + L"\\bin\\tool.exe", read_file(fixture_path(L"report_console_app.exe")));
    write_file(app + L"\\data\\message.txt", MESSAGE);
    CreateDirectoryW((sandbox.scratch() / L"apps").c_str(), nullptr);
    std::ostringstream out, err;
    ASSERT_EQ(0, run_packer({"pack", narrow(app), "--main", "bin\\tool.exe", "-o",
                             narrow(sandbox.launcher()), "--stub", narrow(stub_path()),
                             "--target-dir", "{TEMP}\\programs", "--quiet"},
                            out, err))
        << err.str();
    *cache = sandbox.temp() + L"\\programs\\" + cache_name(packed_payload_id(sandbox.launcher()));
}
}  // namespace

TEST(CacheMode, AProgramAsTheMainModuleRunsFromTheCacheAndIsNotUnpackedAgain) {
    LauncherSandbox sandbox;
    std::wstring cache;
    ASSERT_NO_FATAL_FAILURE(pack_cached_program(sandbox, &cache));
    std::map<std::wstring, FileStamp> before;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        RunRequest request = sandbox.request({L"exit=" + std::to_wstring(5 + start)});
        request.stdout_file = sandbox.scratch() / (L"out" + std::to_wstring(start) + L".txt");
        RunResult result = run_program(request);
        EXPECT_EQ(static_cast<DWORD>(5 + start), result.exit_status);
        EXPECT_EQ(narrow(cache + L"\\bin\\tool.exe"),
                  report_value(read_file(request.stdout_file), "module"));
        if (start == 0)
            before = file_stamps(cache);
    }
    EXPECT_EQ(3u, before.size());  // the program, the data file, the record
    EXPECT_EQ(before, file_stamps(cache)) << "the second start wrote into the cache";
    std::set<std::wstring> expected = {cache_name(packed_payload_id(sandbox.launcher()))};
    std::set<std::wstring> names;
    for (const auto& [name, is_directory] : list_directory(sandbox.temp() + L"\\programs"))
        names.insert(name);
    EXPECT_EQ(expected, names);
}

// A fill that fails for a reason other than a full disk (here an entry that can't be
// created: a file stands where its folder must be) removes its working directory before
// it reports, with the line and status of any start; the cache's folder then holds only
// what it held before, and the canaries stay. A fresh start of the same bundle keeps its
// directory, as every fatal end but a full disk does.
TEST(CacheMode, AFillThatFailsRemovesItsWorkingDirectoryBeforeItReports) {
    std::vector<MemoryEntry> entries = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
                                        entry_with_text(L"data", "a file"),
                                        entry_with_text(L"data\\inner.txt", "below a file")};
    for (bool cache_mode : {true, false}) {
        SCOPED_TRACE(cache_mode ? "cache fill" : "fresh");
        LauncherSandbox sandbox;
        std::wstring folder = sandbox.temp() + L"\\cache";
        std::wstring current = sandbox.scratch() / L"current";
        write_file(folder + L"\\canary.txt", "beside the cache");
        write_file(current + L"\\canary.txt", "in the current directory");
        write_file(sandbox.scratch() / L"apps\\canary.txt", "beside the executable");
        write_file(sandbox.temp() + L"\\canary.txt", "in the temporary folder");
        if (cache_mode)
            write_cache_launcher(sandbox.launcher(), entries, PAYLOAD_ID, CACHE_SPEC);
        else
            sandbox.pack(entries);
        RunRequest request = sandbox.request();
        request.current_directory = current;
        RunResult result = run_program(request);
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ("", result.standard_output);
        std::string start = "Error, failed to open '" +
                            narrow(cache_mode ? folder + L"\\" + cache_name(PAYLOAD_ID) + L".work-"
                                              : sandbox.temp() + L"\\onefile_");
        EXPECT_EQ(0u, result.standard_error.find(start)) << result.standard_error;
        EXPECT_NE(std::string::npos, result.standard_error.find("\\data\\inner.txt' for writing.\r\n"))
            << result.standard_error;
        std::map<std::wstring, bool> in_folder = {{L"canary.txt", false}};
        EXPECT_EQ(in_folder, list_directory(folder));
        std::set<std::wstring> left;
        for (const auto& [name, is_directory] : sandbox.temp_entries())
            if (name != L"cache" && name != L"canary.txt")
                left.insert(name);
        EXPECT_EQ(cache_mode ? 0u : 1u, left.size());
        EXPECT_EQ("beside the cache", read_file(folder + L"\\canary.txt"));
        EXPECT_EQ("in the current directory", read_file(current + L"\\canary.txt"));
        EXPECT_EQ("beside the executable", read_file(sandbox.scratch() / L"apps\\canary.txt"));
        EXPECT_EQ("in the temporary folder", read_file(sandbox.temp() + L"\\canary.txt"));
    }
}

// A fill that cannot be recorded (the bundle has a file of the record's name at its top)
// is removed, and the start unpacks the same payload again into a fresh directory: with
// the entry list in several frames, the second unpack decodes them on workers again from
// the first.
TEST(CacheMode, AFillThatCannotBeRecordedRunsFreshFromAllItsFrames) {
    std::vector<MemoryEntry> entries = {
        entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
        entry_with_text(CACHE_RECORD_NAME, "the bundle's own file"),
        entry_with_text(L"data\\message.txt", MESSAGE),
        entry_with_text(L"data\\more.bin", std::string(300000, 'y'))};
    constexpr size_t FRAME_BYTES = 64 * 1024;
    LauncherSandbox sandbox;
    std::wstring folder = sandbox.temp() + L"\\cache";
    write_file(folder + L"\\canary.txt", "beside the cache");
    write_file(sandbox.scratch() / L"apps\\canary.txt", "beside the executable");
    write_file(sandbox.temp() + L"\\canary.txt", "in the temporary folder");
    write_cache_launcher_in_frames(sandbox.launcher(), entries, FRAME_BYTES, PAYLOAD_ID,
                                   CACHE_SPEC);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        std::wstring copy = sandbox.scratch() / (L"copy" + std::to_wstring(start));
        RunResult result = run_program(sandbox.request({L"copy-temp=" + copy, L"exit=5"}));
        EXPECT_EQ(5u, result.exit_status) << result.standard_error;
        EXPECT_EQ("", result.standard_error);
        std::string module = report_value(result.standard_output, "module");
        EXPECT_EQ(0u, module.find(narrow(sandbox.temp() + L"\\onefile_"))) << module;
        // The copy is of the whole temporary folder: the fresh run's directory is in it.
        std::wstring run_directory;
        for (const auto& [name, is_directory] : list_directory(copy))
            if (name.rfind(L"onefile_", 0) == 0)
                run_directory = copy + L"\\" + name;
        ASSERT_FALSE(run_directory.empty()) << "no fresh run's directory while it ran";
        // Compared whole, not printed: the module's bytes would fill the log.
        EXPECT_TRUE(expected_tree(entries) == list_tree(run_directory)) << "the fresh run's files";
        std::map<std::wstring, bool> in_folder = {{L"canary.txt", false}};
        EXPECT_EQ(in_folder, list_directory(folder)) << "a working directory or cache is left";
        for (const auto& [name, is_directory] : sandbox.temp_entries())
            EXPECT_TRUE(name == L"cache" || name == L"canary.txt") << "left: " << narrow(name);
    }
    EXPECT_EQ("beside the cache", read_file(folder + L"\\canary.txt"));
    EXPECT_EQ("beside the executable", read_file(sandbox.scratch() / L"apps\\canary.txt"));
    EXPECT_EQ("in the temporary folder", read_file(sandbox.temp() + L"\\canary.txt"));
}

namespace {
std::wstring first_work_directory(const std::wstring& folder) {
    for (const auto& [name, is_directory] : list_directory(folder))
        if (name.find(L".work-") != std::wstring::npos)
            return folder + L"\\" + name;
    return L"";
}

// Overwrites a file's bytes with zeros and keeps its size: what a power cut leaves of a
// file whose size reached the disk and whose contents did not.
void zero_file(const std::wstring& path) {
    write_file(path, std::string(read_file(path).size(), '\0'));
}

// Moves the record's boot time an hour back: the cache was filled in an earlier boot of
// the system, as one that a power cut ended.
void date_record_to_an_earlier_boot(const std::wstring& cache) {
    std::wstring record = cache + L"\\" + CACHE_RECORD_NAME;
    std::string bytes = read_file(record);
    uint64_t boot_time = 0;
    memcpy(&boot_time, &bytes[CACHE_RECORD_BOOT_OFFSET], sizeof boot_time);
    boot_time -= 3600ull * 10000000;
    memcpy(&bytes[CACHE_RECORD_BOOT_OFFSET], &boot_time, sizeof boot_time);
    write_file(record, bytes);
}
}  // namespace

TEST(CacheMode, AFileRemovedWhileTheFillRunsIsBackOnTheNextStart) {
    // Many small files behind the message: writing costs per file, so the fill lasts long
    // enough for the file to be taken away (as a scanner's quarantine does) inside it.
    LauncherSandbox sandbox;
    std::vector<MemoryEntry> entries = {
        entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
        entry_with_text(L"data\\message.txt", MESSAGE)};
    for (int file = 0; file < 500; ++file)
        entries.push_back(entry_with_text(L"small\\s" + std::to_wstring(file) + L".txt", "s"));
    write_cache_launcher(sandbox.launcher(), entries, PAYLOAD_ID, CACHE_SPEC);
    std::wstring folder = sandbox.temp() + L"\\cache";
    std::wstring cache = folder + L"\\" + cache_name(PAYLOAD_ID);
    std::atomic<bool> stop{false};
    std::atomic<bool> removed{false};
    std::thread scanner([&] {
        while (!stop && !removed) {
            std::wstring work = first_work_directory(folder);
            // Only inside the working directory: that exists only while the fill runs.
            if (!work.empty() && DeleteFileW((work + L"\\data\\message.txt").c_str()))
                removed = true;
            Sleep(1);
        }
    });
    RunResult first = sandbox.run({L"show-file=data\\message.txt", L"exit=3"});
    stop = true;
    scanner.join();
    ASSERT_TRUE(removed) << "the file was never taken away during the fill";
    EXPECT_EQ(3u, first.exit_status) << first.standard_error;
    EXPECT_EQ(std::string(MESSAGE), report_value(first.standard_output, "file"))
        << "the start that filled ran without the file";
    RunResult next = sandbox.run({L"show-file=data\\message.txt", L"exit=4"});
    EXPECT_EQ(4u, next.exit_status) << next.standard_error;
    EXPECT_EQ(std::string(MESSAGE), report_value(next.standard_output, "file"));
    EXPECT_EQ(narrow(cache + L"\\app.dll"), report_value(next.standard_output, "module"));
    std::map<std::wstring, std::string> tree = list_tree(cache);
    tree.erase(CACHE_RECORD_NAME);
    EXPECT_EQ(expected_tree(entries), tree);
}

TEST(CacheMode, ACacheZeroedByAPowerCutIsRepairedAndNeverRunAsItIs) {
    // The first start after the restart reads every file against the record's digests.
    CacheSandbox cache;
    cache.expect_run_from_cache();
    zero_file(cache.cache() + L"\\app.dll");
    zero_file(cache.cache() + L"\\data\\message.txt");
    date_record_to_an_earlier_boot(cache.cache());
    cache.expect_run_from_cache();
    EXPECT_EQ(read_file(fixture_path(L"report_module.dll")), read_file(cache.cache() + L"\\app.dll"));
    // Checked once after the restart: the next start only queries the entries again.
    std::map<std::wstring, FileStamp> repaired = file_stamps(cache.cache());
    cache.expect_run_from_cache();
    EXPECT_EQ(repaired, file_stamps(cache.cache()));
    cache.expect_canaries();
}

TEST(CacheMode, AMainModuleTheSystemRefusesAsABadImageMarksTheCacheForRepair) {
    // Within the boot of the fill nothing is read at a start; the refusal is what shows.
    CacheSandbox cache;
    cache.expect_run_from_cache();
    zero_file(cache.cache() + L"\\app.dll");
    RunResult refused = cache.run({L"exit=7"});
    EXPECT_EQ(2u, refused.exit_status);
    EXPECT_NE(std::string::npos, refused.standard_error.find("Error, load DLL. ([Error 193]"))
        << refused.standard_error;
    cache.expect_run_from_cache();
    EXPECT_EQ(read_file(fixture_path(L"report_module.dll")), read_file(cache.cache() + L"\\app.dll"));
    cache.expect_canaries();
}

TEST(CacheMode, AProgramTheSystemRefusesToStartMarksTheCacheForRepair) {
    LauncherSandbox sandbox;
    std::wstring cache;
    ASSERT_NO_FATAL_FAILURE(pack_cached_program(sandbox, &cache));
    std::string program = read_file(fixture_path(L"report_console_app.exe"));
    ASSERT_EQ(5u, sandbox.run({L"exit=5"}).exit_status);
    zero_file(cache + L"\\bin\\tool.exe");
    RunResult refused = sandbox.run({L"exit=6"});
    EXPECT_EQ(2u, refused.exit_status);
    EXPECT_NE(std::string::npos, refused.standard_error.find("[Error 193]"))
        << refused.standard_error;
    EXPECT_EQ(7u, sandbox.run({L"exit=7"}).exit_status);
    EXPECT_EQ(program, read_file(cache + L"\\bin\\tool.exe"));
}

TEST(CacheMode, TwoProgramsSharingTheFolderNeverEvictEachOtherAndAnUpdateStillDoes) {
    // Another program's cache in the same folder (another main module) is a stranger's;
    // only another version of the same program is removed.
    CacheSandbox cache;
    constexpr uint64_t STRANGER_ID = 0x5555aaaa5555aaaaull;
    constexpr uint64_t NEWER_ID = 0x0123456789abcdf0ull;
    std::wstring stranger = cache.sandbox().scratch() / L"apps\\stranger.exe";
    write_cache_launcher(stranger,
                         {entry_from_file(L"stranger.dll", fixture_path(L"report_module.dll")),
                          entry_with_text(L"data\\message.txt", "the stranger")},
                         STRANGER_ID, CACHE_SPEC);
    std::wstring stranger_cache = cache.folder() + L"\\" + cache_name(STRANGER_ID);
    RunRequest stranger_request = cache.sandbox().request({L"show-file=data\\message.txt"});
    stranger_request.program = stranger;
    auto run_stranger = [&] {
        RunResult result = run_program(stranger_request);
        EXPECT_EQ(0u, result.exit_status) << result.standard_error;
        EXPECT_EQ("the stranger", report_value(result.standard_output, "file"));
        EXPECT_EQ(narrow(stranger_cache + L"\\stranger.dll"),
                  report_value(result.standard_output, "module"));
    };
    run_stranger();
    EXPECT_EQ(7u, cache.run({L"exit=7"}).exit_status);
    std::map<std::wstring, FileStamp> own = file_stamps(cache.cache());
    std::map<std::wstring, FileStamp> strangers = file_stamps(stranger_cache);
    FolderWatcher watcher(cache.folder());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        run_stranger();
        RunResult result = cache.run({L"show-file=data\\message.txt", L"exit=7"});
        EXPECT_EQ(7u, result.exit_status);
        EXPECT_EQ(std::string(MESSAGE), report_value(result.standard_output, "file"));
        EXPECT_EQ(narrow(cache.cache() + L"\\app.dll"),
                  report_value(result.standard_output, "module"));
    }
    std::set<std::wstring> seen = watcher.stop();
    std::set<std::wstring> expected = {L"canary.txt", cache_name(PAYLOAD_ID),
                                       cache_name(STRANGER_ID)};
    EXPECT_EQ(expected, seen) << "a start filled again";
    EXPECT_EQ(own, file_stamps(cache.cache()));
    EXPECT_EQ(strangers, file_stamps(stranger_cache));

    std::wstring newer = cache.sandbox().scratch() / L"apps\\newer.exe";
    write_cache_launcher(newer,
                         {entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
                          entry_with_text(L"data\\message.txt", "the newer version")},
                         NEWER_ID, CACHE_SPEC);
    RunResult updated = cache.run({L"show-file=data\\message.txt"}, newer);
    EXPECT_EQ(0u, updated.exit_status) << updated.standard_error;
    EXPECT_EQ("the newer version", report_value(updated.standard_output, "file"));
    EXPECT_FALSE(directory_exists(cache.cache())) << "the old version stays beside the update";
    EXPECT_EQ(strangers, file_stamps(stranger_cache));
    cache.expect_canaries();
}

TEST(CacheMode, TwoProgramsPackedAsToolExeWithCacheAloneKeepCachesOfTheirOwn) {
    // --cache alone: {CACHE_DIR}\zorble-onefile\tool-<tag>, the tag from each program's
    // main module and version information. The main modules' names are this test's own,
    // so no other test meets these folders in the user's local application data.
    LauncherSandbox sandbox;
    struct Program {
        std::wstring main;
        std::string company;
        std::wstring exe;
        std::wstring cache;
        std::map<std::wstring, FileStamp> stamps;
    };
    std::vector<Program> programs = {{L"cache-e2e-exiftool.dll", "Phil Harvey", L"", L"", {}},
                                     {L"bin\\cache-e2e-initdb.dll", "PostgreSQL", L"", L"", {}}};
    auto pack = [&](Program& program, const std::wstring& folder, const std::string& message) {
        std::wstring app = sandbox.scratch() / (folder + L"-app");
        write_file(app + L"\\" + program.main, read_file(fixture_path(L"report_module.dll")));
        // show-file reads beside the main module
        std::wstring beside = program.main.substr(0, program.main.rfind(L'\\') + 1);
        write_file(app + L"\\" + beside + L"data\\message.txt", message);
        program.exe = sandbox.scratch() / (folder + L"\\tool.exe");
        CreateDirectoryW((sandbox.scratch() / folder).c_str(), nullptr);
        std::ostringstream out, err;
        ASSERT_EQ(0, run_packer({"pack", narrow(app), "--main", narrow(program.main), "-o",
                                 narrow(program.exe), "--stub", narrow(stub_path()), "--cache",
                                 "--version-string", "CompanyName=" + program.company, "--quiet"},
                                out, err))
            << err.str();
        std::ostringstream listed, list_err;
        ASSERT_EQ(0, run_packer({"list", narrow(program.exe)}, listed, list_err));
        std::string line = listed.str().substr(listed.str().find("target directory: "));
        line = line.substr(0, line.find('\n'));
        std::string prefix = "target directory: {CACHE_DIR}\\zorble-onefile\\tool-";
        ASSERT_EQ(0u, line.find(prefix)) << line;
        std::string tag = line.substr(prefix.size(), 8);
        wchar_t local[MAX_PATH];
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local));
        program.cache = std::wstring(local) + L"\\zorble-onefile\\tool-" +
                        std::wstring(tag.begin(), tag.end()) + L"\\" +
                        cache_name(packed_payload_id(program.exe));
    };
    auto run = [&](const Program& program, const std::string& message) {
        RunRequest request = sandbox.request({L"show-file=data\\message.txt", L"exit=9"});
        request.program = program.exe;
        RunResult result = run_program(request);
        EXPECT_EQ(9u, result.exit_status) << result.standard_error;
        EXPECT_EQ(message, report_value(result.standard_output, "file"));
        EXPECT_EQ(narrow(program.cache + L"\\" + program.main),
                  report_value(result.standard_output, "module"));
    };
    pack(programs[0], L"one", "the first program");
    pack(programs[1], L"two", "the second program");
    std::wstring folder_one = programs[0].cache.substr(0, programs[0].cache.rfind(L'\\'));
    std::wstring folder_two = programs[1].cache.substr(0, programs[1].cache.rfind(L'\\'));
    EXPECT_NE(folder_one, folder_two);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        run(programs[0], "the first program");
        run(programs[1], "the second program");
        for (Program& program : programs) {
            if (round == 0)
                program.stamps = file_stamps(program.cache);
            EXPECT_EQ(program.stamps, file_stamps(program.cache)) << "filled again";
        }
    }
    // A new version of the first still removes the old one.
    std::wstring old_cache = programs[0].cache;
    pack(programs[0], L"one", "the first program, updated");
    ASSERT_NE(old_cache, programs[0].cache);
    run(programs[0], "the first program, updated");
    EXPECT_FALSE(directory_exists(old_cache));
    EXPECT_EQ(programs[1].stamps, file_stamps(programs[1].cache));
    remove_tree(folder_one);
    remove_tree(folder_two);
}
