// Which role a launcher takes: a mark that names no live parent of the same executable
// makes a parent; the application starting the launcher again gets a nested instance that
// reuses the directory and writes nothing.
#include <gtest/gtest.h>

#include <memory>

#include "disk/private_directory.h"
#include "host_links.h"
#include "launcher_sandbox.h"

namespace {
// A parent instance publishes its own id; its child reports what it inherited.
bool ran_as_parent(const RunResult& result) {
    return report_value(result.standard_output, "parent") == std::to_string(result.process_id);
}

// Starts the sandbox's launcher with sleep=MS and its report in a file, and waits until
// the report is complete, so a test can start a second launcher meanwhile.
struct RunningParent {
    RunRequest request;
    RunningProgram running;
    std::string report;
};

RunningParent start_sleeping_parent(const LauncherSandbox& sandbox, const std::wstring& sleep_ms) {
    RunningParent parent;
    parent.request = sandbox.request({L"sleep=" + sleep_ms});
    parent.request.stdout_file = sandbox.scratch() / L"parent_report.txt";
    parent.running = start_program(parent.request);
    parent.report = wait_for_report(parent.request.stdout_file);
    return parent;
}

// A request that looks like one from below the running parent, with the given mark.
RunRequest request_below(const LauncherSandbox& sandbox, const RunningParent& parent,
                         const std::wstring& mark, const std::wstring& random) {
    RunRequest request = sandbox.request({L"exit=11"});
    request.set_variables.push_back({L"ZORBLE_ONEFILE_PARENT", mark});
    request.set_variables.push_back(
        {L"ZORBLE_ONEFILE_TIME_US", widen(report_value(parent.report, "time_us"))});
    request.set_variables.push_back({L"ZORBLE_ONEFILE_RANDOM", random});
    return request;
}
}  // namespace

TEST(InstanceDetection, EveryMarkWithoutALiveParentOfThisExecutableGivesAParent) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunRequest ended_request;
    ended_request.program = fixture_path(L"probe_program.exe");
    DWORD ended = run_program(ended_request).process_id;
    struct Case { const wchar_t* label; bool set; std::wstring mark; };
    const Case cases[] = {
        {L"unset", false, L""},
        {L"empty", true, L""},
        {L"letters", true, L"abc"},
        {L"digits then a letter", true, L"12a"},
        {L"eleven digits", true, L"99999999999"},
        {L"a process that has ended", true, std::to_wstring(ended)},
        {L"a live process of another executable", true, std::to_wstring(GetCurrentProcessId())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.label));
        RunRequest request = sandbox.request({L"exit=3"});
        if (c.set)
            request.set_variables.push_back({L"ZORBLE_ONEFILE_PARENT", c.mark});
        RunResult result = run_program(request);
        EXPECT_EQ(3u, result.exit_status) << result.standard_error;
        EXPECT_TRUE(ran_as_parent(result)) << result.standard_output;
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
}

TEST(InstanceDetection, ParentGeneratesFreshTokensInsteadOfInheritedOnes) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunRequest request = sandbox.request();
    request.set_variables.push_back({L"ZORBLE_ONEFILE_TIME_US", L"000001"});
    request.set_variables.push_back({L"ZORBLE_ONEFILE_RANDOM", L"AAAAAAAAAAA"});
    request.set_variables.push_back({L"ZORBLE_ONEFILE_START", L"1"});
    RunResult result = run_program(request);
    EXPECT_EQ(0u, result.exit_status);
    EXPECT_NE("000001", report_value(result.standard_output, "time_us"));
    EXPECT_NE("AAAAAAAAAAA", report_value(result.standard_output, "random"));
    EXPECT_EQ(std::string::npos, report_value(result.standard_output, "module").find("AAAAAAAAAAA"));
}

TEST(InstanceDetection, ApplicationStartingTheLauncherAgainGetsNestedInstances) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    for (const wchar_t* spawn : {L"spawn=3", L"spawn-parallel=8"}) {
        SCOPED_TRACE(narrow(spawn));
        RunResult result = sandbox.run({spawn});
        EXPECT_EQ(0u, result.exit_status);
        std::vector<std::string> modules = report_values(result.standard_output, "module");
        std::vector<std::string> parents = report_values(result.standard_output, "parent");
        size_t expected_reports = std::wstring(spawn) == L"spawn=3" ? 4 : 9;
        ASSERT_EQ(expected_reports, modules.size()) << result.standard_output;
        for (size_t i = 1; i < modules.size(); ++i) {
            EXPECT_EQ(modules[0], modules[i]);  // the same target directory, no new one
            EXPECT_EQ(std::to_string(result.process_id), parents[i]);
        }
        for (const std::string& status : report_values(result.standard_output, "spawned-status"))
            EXPECT_EQ("5", status);
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
}

TEST(InstanceDetection, CopyAtAnotherPathStartedFromTheApplicationIsAParentOfItsOwn) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring copy = sandbox.scratch() / L"other\\tool.exe";
    write_file(copy, read_file(sandbox.launcher()));
    RunResult result = sandbox.run({L"spawn-exe=" + copy});
    EXPECT_EQ(0u, result.exit_status);
    std::vector<std::string> modules = report_values(result.standard_output, "module");
    std::vector<std::string> parents = report_values(result.standard_output, "parent");
    ASSERT_EQ(2u, modules.size()) << result.standard_output;
    EXPECT_NE(modules[0], modules[1]);
    EXPECT_EQ(std::to_string(result.process_id), parents[0]);
    EXPECT_NE(parents[0], parents[1]);
    EXPECT_EQ("5", report_value(result.standard_output, "spawned-status"));
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(InstanceDetection, NestedInstanceBelowALiveParentWritesAndSetsNothing) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunningParent parent = start_sleeping_parent(sandbox, L"8000");
    ASSERT_FALSE(report_value(parent.report, "random").empty()) << parent.report;
    std::wstring parent_id = std::to_wstring(parent.running.process_id);
    std::wstring random = widen(report_value(parent.report, "random"));
    std::map<std::wstring, std::string> unpacked = list_tree(sandbox.temp());

    // Started from outside the parent's tree, so the hand-over variables are unset.
    RunResult nested = run_program(request_below(sandbox, parent, parent_id, random));
    EXPECT_EQ(11u, nested.exit_status) << nested.standard_error;
    EXPECT_EQ(report_value(parent.report, "module"), report_value(nested.standard_output, "module"));
    EXPECT_EQ(narrow(parent_id), report_value(nested.standard_output, "parent"));
    EXPECT_EQ("(unset)", report_value(nested.standard_output, "directory"));
    EXPECT_EQ("(unset)", report_value(nested.standard_output, "argv0"));
    EXPECT_EQ(unpacked, list_tree(sandbox.temp()));

    // A mark with a sign in front is only ever set by a user: not taken as a parent's.
    RunResult signed_mark = run_program(request_below(sandbox, parent, L"+" + parent_id, random));
    EXPECT_EQ(11u, signed_mark.exit_status);
    EXPECT_TRUE(ran_as_parent(signed_mark)) << signed_mark.standard_output;

    // The right parent, but a directory that is not there: nothing is made for it.
    RunResult missing = run_program(request_below(sandbox, parent, parent_id, L"BBBBBBBBBBB"));
    EXPECT_EQ(2u, missing.exit_status);
    EXPECT_EQ(0u, missing.standard_error.rfind("Error, load DLL. ([Error ", 0))
        << missing.standard_error;
    EXPECT_EQ(unpacked, list_tree(sandbox.temp()));

    // A nested instance registers no console handler: an event ends it without cleanup.
    RunRequest sleeping = request_below(sandbox, parent, parent_id, random);
    sleeping.arguments = {L"sleep=20000"};
    sleeping.stdout_file = sandbox.scratch() / L"nested_report.txt";
    RunningProgram running_nested = start_program(sleeping);
    (void)wait_for_report(sleeping.stdout_file);  // it has loaded the module by then
    ASSERT_TRUE(deliver_console_event(running_nested.process, CTRL_C_EVENT));
    RunResult interrupted = finish_program(running_nested, sleeping);
    EXPECT_FALSE(interrupted.timed_out);
    EXPECT_EQ(unpacked, list_tree(sandbox.temp()));

    RunResult parent_result = finish_program(parent.running, parent.request);
    EXPECT_EQ(0u, parent_result.exit_status);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// The other process's image path is read into a buffer larger than the launcher's own, so
// a launcher at a path of more than 2,047 units still finds its parent instead of
// starting parents without end. Wine's CreateProcessW overruns a buffer of its own on
// such a path (in GetLongPathNameW), so only Windows can run this.
TEST(InstanceDetection, LauncherAtAVeryLongPathRecognisesItsNestedInstances) {
    if (running_under_wine())
        GTEST_SKIP() << "Wine's CreateProcessW crashes on an image path of over 2,047 units";
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring directory = sandbox.scratch().path();
    while (directory.size() < 2100) {
        directory += L"\\" + std::wstring(200, L'd');
        CreateDirectoryW(directory.c_str(), nullptr);
    }
    std::wstring launcher = directory + L"\\tool.exe";
    ASSERT_TRUE(CopyFileW(sandbox.launcher().c_str(), launcher.c_str(), FALSE)) << GetLastError();
    RunRequest request = sandbox.request({L"spawn=1"});
    request.program = launcher;
    request.timeout_ms = 30000;
    RunResult result = run_program(request);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    std::vector<std::string> parents = report_values(result.standard_output, "parent");
    ASSERT_EQ(2u, parents.size()) << result.standard_output;
    EXPECT_EQ(parents[0], parents[1]);
    EXPECT_EQ("5", report_value(result.standard_output, "spawned-status"));
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// The usual self-update: the running application renames its launcher, copies the new
// version into its place and starts it. The path of the running parent now leads to the
// new file, but its image is the old one: the new file is a parent of its own, runs its
// own version in a directory of its own, and the old run ends as usual.
TEST(InstanceDetection, SelfUpdatedLauncherRunsTheNewVersionInADirectoryOfItsOwn) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"version.txt", "version 1")});
    std::wstring update = sandbox.scratch() / L"update\\tool.exe";
    write_packed_launcher(update, {entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
                                   entry_with_text(L"version.txt", "version 2")});
    RunResult result = sandbox.run({L"show-file=version.txt", L"self-update=" + update});
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    EXPECT_EQ("", result.standard_error);
    std::vector<std::string> versions = report_values(result.standard_output, "file");
    EXPECT_EQ((std::vector<std::string>{"version 1", "version 2"}), versions)
        << result.standard_output;
    std::vector<std::string> modules = report_values(result.standard_output, "module");
    std::vector<std::string> parents = report_values(result.standard_output, "parent");
    std::vector<std::string> processes = report_values(result.standard_output, "pid");
    ASSERT_EQ(2u, modules.size()) << result.standard_output;
    ASSERT_EQ(2u, parents.size());
    EXPECT_NE(modules[0], modules[1]);
    EXPECT_EQ(std::to_string(result.process_id), parents[0]);
    EXPECT_NE(parents[0], parents[1]);
    EXPECT_NE(processes[0], parents[1]) << "the old child as the new parent";
    EXPECT_EQ("0", report_value(result.standard_output, "spawned-status"));
    EXPECT_TRUE(file_exists(sandbox.launcher() + L".old"));
    EXPECT_EQ(read_file(update), read_file(sandbox.launcher()));
    EXPECT_TRUE(sandbox.temp_entries().empty()) << "both runs delete their directories";
}

namespace {
// A directory at the name that a nested instance below parent_id would take, made as
// someone else could make it, with the report module as its main module.
std::wstring plant_target_directory(const LauncherSandbox& sandbox, const std::wstring& parent_id,
                                    const std::wstring& time_us, const std::wstring& random) {
    std::wstring planted =
        sandbox.temp() + L"\\onefile_" + parent_id + L"_" + time_us + L"_" + random;
    EXPECT_TRUE(CreateDirectoryW(planted.c_str(), nullptr)) << GetLastError();
    EXPECT_TRUE(CopyFileW(fixture_path(L"report_module.dll").c_str(),
                          (planted + L"\\app.dll").c_str(), FALSE));
    return planted;
}
}  // namespace

// A process started through a link that is then pointed at the launcher's folder: its
// image path now leads to the launcher, its image is another program. The launcher that
// names it as parent is a parent of its own and never looks at the directory planted for
// it, even one that the second wall (its owner and access list) would let through.
TEST(InstanceDetection, ProcessWhoseLinkNowLeadsToTheLauncherIsNoParent) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring launcher_folder = sandbox.launcher().substr(0, sandbox.launcher().rfind(L'\\'));
    std::wstring other_folder = sandbox.scratch() / L"other";
    write_file(other_folder + L"\\tool.exe", read_file(fixture_path(L"waiting_child_program.exe")));
    std::wstring link = sandbox.scratch() / L"j";
    ASSERT_TRUE(point_link(link, other_folder));
    // Removed before the sandbox goes: its removal would walk through a link.
    auto remove_made_link = [](const std::wstring* made) { EXPECT_TRUE(remove_link(*made)); };
    std::unique_ptr<const std::wstring, decltype(remove_made_link)> link_removed(&link, remove_made_link);
    RunRequest impostor_request;
    impostor_request.program = link + L"\\tool.exe";
    impostor_request.arguments = {L"forever"};
    RunningProgram impostor = start_program(impostor_request);
    ASSERT_TRUE(impostor.started);
    // Ended on every way out of the test, a failed assertion included.
    auto end_impostor = [](RunningProgram* program) {
        TerminateProcess(program->process, 0);
        (void)finish_program(*program, RunRequest{});
    };
    std::unique_ptr<RunningProgram, decltype(end_impostor)> ended(&impostor, end_impostor);
    ASSERT_TRUE(point_link(link, launcher_folder));
    ASSERT_EQ(read_file(sandbox.launcher()), read_file(link + L"\\tool.exe"));

    std::wstring impostor_id = std::to_wstring(impostor.process_id);
    std::wstring planted = plant_target_directory(sandbox, impostor_id, L"123456", L"AAAAAAAAAAA");
    // Made private as a parent makes it, so that only the image comparison keeps it out.
    std::wstring private_planted =
        sandbox.temp() + L"\\onefile_" + impostor_id + L"_123456_PPPPPPPPPPP";
    ASSERT_TRUE(create_private_directory(private_planted.c_str()));
    ASSERT_TRUE(CopyFileW(fixture_path(L"report_module.dll").c_str(),
                          (private_planted + L"\\app.dll").c_str(), FALSE));
    std::map<std::wstring, std::string> before = list_tree(sandbox.temp());
    for (const std::wstring& random : {L"AAAAAAAAAAA", L"PPPPPPPPPPP"}) {
        SCOPED_TRACE(narrow(random));
        RunRequest request = sandbox.request({L"exit=11"});
        request.set_variables = {{L"ZORBLE_ONEFILE_PARENT", impostor_id},
                                 {L"ZORBLE_ONEFILE_TIME_US", L"123456"},
                                 {L"ZORBLE_ONEFILE_RANDOM", random}};
        RunResult result = run_program(request);
        EXPECT_EQ(11u, result.exit_status) << result.standard_error;
        EXPECT_TRUE(ran_as_parent(result)) << result.standard_output;
        std::string module = report_value(result.standard_output, "module");
        EXPECT_EQ(std::string::npos, module.find(narrow(random))) << module;
        EXPECT_EQ(before, list_tree(sandbox.temp())) << "the planted directories are untouched";
    }
    remove_tree(planted);
    remove_tree(private_planted);
}

// The right parent, but a directory at its name that someone else made: the nested
// instance ends with the load message and status 2, and nothing of it is loaded.
TEST(InstanceDetection, DirectoryPlantedForANestedInstanceIsRefused) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunningParent parent = start_sleeping_parent(sandbox, L"4000");
    std::wstring parent_id = std::to_wstring(parent.running.process_id);
    std::wstring time_us = widen(report_value(parent.report, "time_us"));
    struct Case { const char* what; const wchar_t* random; bool other_owner; };
    const Case cases[] = {
        {"the default access list, everyone may read", L"DDDDDDDDDDD", false},
        {"another user's directory", L"OOOOOOOOOOO", true},
    };
    bool owner_row_skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring planted = plant_target_directory(sandbox, parent_id, time_us, c.random);
        // Only root under Wine can give a directory away; Windows needs another account.
        if (c.other_owner && !give_to_another_unix_user(planted)) {
            remove_tree(planted);
            owner_row_skipped = true;
            continue;
        }
        std::map<std::wstring, std::string> before = list_tree(planted);
        RunResult nested = run_program(request_below(sandbox, parent, parent_id, c.random));
        EXPECT_EQ(2u, nested.exit_status);
        EXPECT_EQ("", nested.standard_output) << "the planted module ran";
        EXPECT_EQ("Error, load DLL. ([Error 5] " + system_error_text(5) + ")\r\n",
                  nested.standard_error);
        EXPECT_EQ(before, list_tree(planted));
        remove_tree(planted);
    }
    RunResult parent_result = finish_program(parent.running, parent.request);
    EXPECT_EQ(0u, parent_result.exit_status);
    EXPECT_TRUE(sandbox.temp_entries().empty());
    if (owner_row_skipped)
        GTEST_SKIP() << "the row with another owner needs root under Wine (not run)";
}
