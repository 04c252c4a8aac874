// Directories of ended runs as real starts meet them: a killed parent's child that runs on
// keeps its directory exactly as it is until it ends, and the first start after its end
// removes it; look-alikes in the temporary folder survive every start.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cache_launcher.h"
#include "disk/private_directory.h"
#include "host_links.h"
#include "launcher_sandbox.h"

namespace {
constexpr UINT KILLED_EXIT_STATUS = 0xDEAD;
constexpr DWORD END_WAIT_MS = 30000;

std::wstring only_entry(const std::map<std::wstring, bool>& entries) {
    return entries.size() == 1 ? entries.begin()->first : std::wstring();
}

// The files below directory with their sizes (the bytes of a DLL make an unreadable
// message).
std::map<std::wstring, size_t> file_sizes(const std::wstring& directory) {
    std::map<std::wstring, size_t> sizes;
    for (const auto& [name, bytes] : list_tree(directory))
        sizes[name] = bytes.size();
    return sizes;
}

// Starts launcher with a report in a file, then kills its child and itself: the run's
// directory stays as the kill found it. Gives that directory, empty when the run did not
// get as far as its child.
std::wstring kill_run_with_child(const LauncherSandbox& sandbox, const std::wstring& launcher) {
    std::wstring go = sandbox.scratch() / L"never";
    RunRequest request = sandbox.request({L"wait-for=" + go});
    request.program = launcher;
    request.stdout_file = sandbox.scratch() / L"killed.txt";
    request.stderr_file = sandbox.scratch() / L"killed-errors.txt";
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    std::string child_id = report_value(report, "pid");
    std::string module = report_value(report, "module");
    HANDLE child = child_id.empty() ? nullptr
                                    : OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                                  static_cast<DWORD>(std::stoul(child_id)));
    (void)TerminateProcess(running.process, KILLED_EXIT_STATUS);  // the parent first, as a task manager
    if (child != nullptr) {
        (void)TerminateProcess(child, KILLED_EXIT_STATUS);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, END_WAIT_MS)) << "the killed child lives on";
        CloseHandle(child);
    }
    finish_program(running, request);
    size_t last = module.find_last_of('\\');
    return child == nullptr || last == std::string::npos
               ? std::wstring()
               : std::wstring(module.begin(), module.begin() + static_cast<long>(last));
}

// A private directory with a file, as an ended run leaves it.
void make_leftover(const std::wstring& path) {
    ASSERT_TRUE(create_private_directory(path.c_str()));
    write_file(path + L"\\app.dll", "MZ");
    write_file(path + L"\\data\\file.txt", "left behind");
}
}  // namespace

TEST(Sweep, ChildOfAKilledParentKeepsItsDirectoryUntilItEnds) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"data\\message.txt", "in use")});
    std::wstring go = sandbox.scratch() / L"go";
    RunRequest request = sandbox.request({L"wait-for=" + go, L"exit=4"});
    // Files, not pipes: the child that runs on would hold a pipe open for the driver.
    request.stdout_file = sandbox.scratch() / L"report.txt";
    request.stderr_file = sandbox.scratch() / L"errors.txt";
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    std::string child_id = report_value(report, "pid");
    ASSERT_FALSE(child_id.empty());
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(std::stoul(child_id)));
    ASSERT_NE(nullptr, child);
    ASSERT_TRUE(TerminateProcess(running.process, KILLED_EXIT_STATUS));
    finish_program(running, request);

    std::wstring directory = sandbox.temp() + L"\\" + only_entry(sandbox.temp_entries());
    std::map<std::wstring, size_t> before = file_sizes(directory);
    ASSERT_EQ(2u, before.size());
    RunResult meanwhile = sandbox.run({L"exit=3"});
    EXPECT_EQ(3u, meanwhile.exit_status);
    EXPECT_EQ(before, file_sizes(directory)) << "a start removed what a live child uses";
    EXPECT_EQ("in use", read_file(directory + L"\\data\\message.txt"));
    EXPECT_EQ(1u, sandbox.temp_entries().size());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(child, 0));

    write_file(go, "");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, END_WAIT_MS));
    DWORD child_status = 0;
    GetExitCodeProcess(child, &child_status);
    EXPECT_EQ(4u, child_status);
    CloseHandle(child);
    EXPECT_TRUE(directory_exists(directory));
    RunResult after = sandbox.run({L"exit=0"});
    EXPECT_EQ(0u, after.exit_status);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(Sweep, LookAlikesSurviveEveryStartAndOnlyALeftoverGoes) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    const std::wstring temp = sandbox.temp();
    std::wstring leftover = temp + L"\\onefile_3_141592_leftoverXYZ";
    make_leftover(leftover);
    // Launcher-made in every way but the name's form.
    make_leftover(temp + L"\\onefile_3_14159_leftoverXYZ");
    make_leftover(temp + L"\\onefile_3_141592_leftoverXY");
    make_leftover(temp + L"\\onefile_3_141592_leftoverXYZ.bak");
    write_file(temp + L"\\onefile_4_271828_aUsersFile0", "a file of the right name");
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\onefile_5_161803_someoneElse").c_str(), nullptr));
    write_file(temp + L"\\onefile_5_161803_someoneElse\\theirs.txt", "made by something else");
    std::wstring elsewhere = sandbox.scratch() / L"elsewhere";
    make_leftover(elsewhere);
    ASSERT_TRUE(point_link(temp + L"\\onefile_6_662607_aLinkToIt00", elsewhere));
    // Where a deletion that strays would reach first.
    std::wstring current = sandbox.scratch() / L"current";
    write_file(current + L"\\user.txt", "the user's work");
    write_file(sandbox.scratch() / L"apps\\beside.txt", "beside the executable");
    write_file(temp + L"\\notes.txt", "in the temporary folder");

    std::map<std::wstring, std::string> elsewhere_before = list_tree(elsewhere);
    std::map<std::wstring, std::string> current_before = list_tree(current);
    std::map<std::wstring, std::string> apps_before = list_tree(sandbox.scratch() / L"apps");
    std::map<std::wstring, std::string> temp_before = list_tree(temp);
    for (const auto& [name, bytes] : list_tree(leftover))
        temp_before.erase(L"onefile_3_141592_leftoverXYZ\\" + name);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        RunRequest request = sandbox.request({L"exit=1"});
        request.current_directory = current;
        EXPECT_EQ(1u, run_program(request).exit_status);
        EXPECT_FALSE(directory_exists(leftover));
        EXPECT_EQ(temp_before, list_tree(temp));
        EXPECT_EQ(elsewhere_before, list_tree(elsewhere));
        EXPECT_EQ(current_before, list_tree(current));
        EXPECT_EQ(apps_before, list_tree(sandbox.scratch() / L"apps"));
        EXPECT_TRUE(GetFileAttributesW((temp + L"\\onefile_6_662607_aLinkToIt00").c_str()) &
                    FILE_ATTRIBUTE_REPARSE_POINT);
    }
    remove_link(temp + L"\\onefile_6_662607_aLinkToIt00");
    EXPECT_EQ(elsewhere_before, list_tree(elsewhere));
}

// A cache-mode program runs fresh when its cache can't be used; such a run killed leaves
// its directory in %TEMP%, which the next start from the cache removes as a fresh start
// would, and nothing else.
TEST(Sweep, AStartFromTheCacheRemovesAKilledFreshRunsDirectory) {
    constexpr uint64_t PAYLOAD_ID = 0x5eed0f0f5eed0f0full;
    LauncherSandbox sandbox;
    const std::vector<MemoryEntry> entries = {
        entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
        entry_with_text(L"data\\message.txt", "from the cache")};
    write_cache_launcher(sandbox.launcher(), entries, PAYLOAD_ID, L"{TEMP}\\cache");
    std::wstring fresh = sandbox.scratch() / L"apps\\fresh.exe";
    write_packed_launcher(fresh, entries);
    const std::wstring temp = sandbox.temp();
    std::wstring current = sandbox.scratch() / L"current";
    write_file(current + L"\\user.txt", "the user's work");
    write_file(sandbox.scratch() / L"apps\\beside.txt", "beside the executable");
    write_file(temp + L"\\notes.txt", "in the temporary folder");
    make_leftover(temp + L"\\onefile_3_14159_leftoverXYZ");  // not of the form: stays
    RunRequest request = sandbox.request({L"exit=3"});
    request.current_directory = current;
    ASSERT_EQ(3u, run_program(request).exit_status);  // fills the cache
    write_file(temp + L"\\cache\\beside.txt", "beside the cache");

    std::wstring killed = kill_run_with_child(sandbox, fresh);
    ASSERT_FALSE(killed.empty()) << "the fresh run ended before its child ran";
    ASSERT_EQ(0u, killed.find(temp + L"\\onefile_")) << narrow(killed);
    ASSERT_TRUE(directory_exists(killed));
    std::map<std::wstring, size_t> temp_before = file_sizes(temp);
    for (const auto& [name, bytes] : list_tree(killed))
        temp_before.erase(killed.substr(temp.size() + 1) + L"\\" + name);
    std::map<std::wstring, std::string> current_before = list_tree(current);
    std::map<std::wstring, std::string> apps_before = list_tree(sandbox.scratch() / L"apps");

    request.arguments = {L"show-file=data\\message.txt", L"exit=4"};
    RunResult warm = run_program(request);
    EXPECT_EQ(4u, warm.exit_status) << warm.standard_error;
    EXPECT_EQ(narrow(temp + L"\\cache\\" + cache_name(PAYLOAD_ID) + L"\\app.dll"),
              report_value(warm.standard_output, "module"))
        << "the start did not run from the cache";
    EXPECT_FALSE(directory_exists(killed)) << "the killed fresh run's directory stayed";
    EXPECT_EQ(temp_before, file_sizes(temp)) << "more went from %TEMP% or the cache";
    EXPECT_EQ("from the cache", read_file(temp + L"\\cache\\" + cache_name(PAYLOAD_ID) +
                                          L"\\data\\message.txt"));
    EXPECT_EQ("in the temporary folder", read_file(temp + L"\\notes.txt"));
    EXPECT_EQ(current_before, list_tree(current));
    EXPECT_EQ(apps_before, list_tree(sandbox.scratch() / L"apps"));
}
