// A target directory chosen at pack time, as users meet it: fresh mode beside the program
// (unpacked there, removed at the end, a killed run's directory swept by the next start),
// started through a bare argv[0] as PATH starts it, with the user's files beside the
// program, in the current directory and in %TEMP% untouched; and a spec whose expansion
// is no full path named before anything is made.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "disk/private_directory.h"
#include "launcher_sandbox.h"
#include "pack/image/payload_section_plan.h"

namespace {
constexpr UINT KILLED_EXIT_STATUS = 0xDEAD;
constexpr DWORD END_WAIT_MS = 30000;

LaunchSettings fresh_beside_the_program() {
    return choose_launch_settings("{PROGRAM_DIR}\\run_{PID}_{RANDOM}", false, u"tool.exe", u"0a1b2c3d");
}

std::wstring folder_of(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

// A private directory with a file, as an ended run of some launcher leaves it.
void make_private_leftover(const std::wstring& path) {
    ASSERT_TRUE(create_private_directory(path.c_str()));
    write_file(path + L"\\app.dll", "MZ");
}

// The user's own things beside the program: names of the run's form that are files or
// ordinary folders, launcher-made folders of other forms, and plain files.
void plant_users_files(const std::wstring& apps) {
    write_file(apps + L"\\notes.txt", "the user's notes");
    write_file(apps + L"\\run_7_AAAAAAAAAAA", "a file of the run's name");
    ASSERT_TRUE(CreateDirectoryW((apps + L"\\run_8_BBBBBBBBBBB").c_str(), nullptr));
    write_file(apps + L"\\run_8_BBBBBBBBBBB\\theirs.txt", "an ordinary folder of the run's name");
    make_private_leftover(apps + L"\\run_9_short");
    make_private_leftover(apps + L"\\run_9_CCCCCCCCCCC.old");
    make_private_leftover(apps + L"\\Run_9_CCCCCCCCCCC");
    make_private_leftover(apps + L"\\onefile_3_141592_leftoverXYZ");
    write_file(apps + L"\\data\\kept.txt", "the user's data");
}

// apps without the launcher itself, whose name the listing compares otherwise.
std::map<std::wstring, std::string> users_files(const LauncherSandbox& sandbox) {
    std::map<std::wstring, std::string> files = list_tree(folder_of(sandbox.launcher()));
    files.erase(L"tool.exe");
    return files;
}
}  // namespace

TEST(TargetDirectoryBesideTheProgram, ABareArgumentZeroUnpacksBesideTheExecutableAndLeavesNothing) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"data\\message.txt", "beside")},
                               fresh_beside_the_program());
    const std::wstring apps = folder_of(sandbox.launcher());
    plant_users_files(apps);
    std::wstring current = sandbox.scratch() / L"current";
    write_file(current + L"\\work.txt", "the user's work");
    write_file(sandbox.temp() + L"\\notes.txt", "in the temporary folder");
    std::map<std::wstring, std::string> apps_before = users_files(sandbox);
    std::map<std::wstring, std::string> current_before = list_tree(current);
    std::map<std::wstring, std::string> temp_before = list_tree(sandbox.temp());

    RunRequest request = sandbox.request({L"show-file=data\\message.txt", L"exit=6"});
    request.argument0 = L"tool";  // as a start through PATH gives it
    request.current_directory = current;
    RunResult result = run_program(request);
    EXPECT_EQ(6u, result.exit_status) << result.standard_error;
    EXPECT_EQ("tool", report_value(result.standard_output, "argv0"));
    EXPECT_EQ("beside", report_value(result.standard_output, "file"));
    std::wstring module = widen(report_value(result.standard_output, "module"));
    std::wstring directory = folder_of(module);
    EXPECT_EQ(apps, folder_of(directory)) << "unpacked elsewhere: " << narrow(module);
    std::wstring name = directory.substr(directory.rfind(L'\\') + 1);
    EXPECT_EQ(L"run_" + widen(report_value(result.standard_output, "parent")) + L"_" +
                  widen(report_value(result.standard_output, "random")),
              name);
    EXPECT_FALSE(directory_exists(directory)) << "the run's directory is left";
    EXPECT_EQ(apps_before, users_files(sandbox));
    EXPECT_EQ(current_before, list_tree(current));
    EXPECT_EQ(temp_before, list_tree(sandbox.temp()));
}

TEST(TargetDirectoryBesideTheProgram, AKilledRunIsSweptByTheNextStartAndNothingElse) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"data\\message.txt", "killed")},
                               fresh_beside_the_program());
    const std::wstring apps = folder_of(sandbox.launcher());
    plant_users_files(apps);
    write_file(sandbox.temp() + L"\\notes.txt", "in the temporary folder");
    std::map<std::wstring, std::string> apps_before = users_files(sandbox);
    std::map<std::wstring, std::string> temp_before = list_tree(sandbox.temp());

    std::wstring go = sandbox.scratch() / L"go";
    RunRequest request = sandbox.request({L"wait-for=" + go});
    request.argument0 = L"tool";
    request.stdout_file = sandbox.scratch() / L"report.txt";
    request.stderr_file = sandbox.scratch() / L"errors.txt";  // the run is killed: no pipe
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    std::string child_id = report_value(report, "pid");
    ASSERT_FALSE(child_id.empty());
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                               static_cast<DWORD>(std::stoul(child_id)));
    ASSERT_NE(nullptr, child);
    ASSERT_TRUE(TerminateProcess(running.process, KILLED_EXIT_STATUS));
    ASSERT_TRUE(TerminateProcess(child, KILLED_EXIT_STATUS));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, END_WAIT_MS));
    CloseHandle(child);
    finish_program(running, request);
    std::wstring killed = folder_of(widen(report_value(report, "module")));
    ASSERT_EQ(apps, folder_of(killed));
    ASSERT_TRUE(directory_exists(killed)) << "a killed run leaves its directory";

    RunRequest next = sandbox.request({L"exit=0"});
    next.current_directory = sandbox.scratch() / L"current";
    write_file(next.current_directory + L"\\work.txt", "the user's work");
    RunResult result = run_program(next);
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    EXPECT_FALSE(directory_exists(killed)) << "the next start did not sweep it";
    EXPECT_EQ(apps_before, users_files(sandbox));
    EXPECT_EQ("the user's work", read_file(next.current_directory + L"\\work.txt"));
    EXPECT_EQ(1u, list_tree(next.current_directory).size());
    EXPECT_EQ(temp_before, list_tree(sandbox.temp()));
}

TEST(TargetDirectoryBesideTheProgram, AnExpansionThatIsNoFullPathIsNamedAndMakesNothing) {
    LauncherSandbox sandbox;
    // Planted past the packer, which refuses such a spec.
    LaunchSettings relative;
    relative.target_spec = u"runs\\x_{PID}";
    sandbox.pack_report_module(L"app.dll", {}, relative);
    RunRequest request = sandbox.request({L"exit=0"});
    request.current_directory = sandbox.scratch() / L"current";
    write_file(request.current_directory + L"\\work.txt", "the user's work");
    RunResult result = run_program(request);
    EXPECT_EQ(0xC0000409u, result.exit_status);
    EXPECT_EQ("Error, couldn't runtime expand spec 'runs\\x_{PID}'.\r\n", result.standard_error);
    EXPECT_EQ("", result.standard_output);
    EXPECT_EQ(1u, list_tree(request.current_directory).size()) << "something was made there";
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(TargetDirectoryBesideTheProgram, ADescriptorSpecWithoutItsEndTakesTheAbnormalEnd) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {}, fresh_beside_the_program());
    std::string image = read_file(sandbox.launcher());
    std::string stub = read_file(stub_path());
    size_t offset = plan_payload_section(std::vector<unsigned char>(stub.begin(), stub.end()))
                        .descriptor_offset;
    for (size_t unit = 0; unit < TARGET_SPEC_CAPACITY_UNITS; ++unit)
        image.replace(offset + PAYLOAD_DESCRIPTOR_SPEC_OFFSET + 2 * unit, 2, "x\0", 2);
    write_file(sandbox.launcher(), image);
    RunRequest request = sandbox.request({L"exit=0"});
    request.current_directory = sandbox.scratch() / L"current";
    write_file(request.current_directory + L"\\work.txt", "the user's work");
    RunResult result = run_program(request);
    EXPECT_EQ(0xC0000409u, result.exit_status);
    EXPECT_EQ("", result.standard_output + result.standard_error);
    EXPECT_EQ(1u, list_tree(request.current_directory).size());
    EXPECT_EQ(1u, list_directory(folder_of(sandbox.launcher())).size());  // tool.exe alone
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

namespace {
// The folder on drive U: that scripts/wine-prefix makes unwritable, as an installed
// program's folder is for its user.
constexpr wchar_t UNWRITABLE_FOLDER[] = L"U:\\installed";

// True when nothing can be made in folder (checked by making a directory there).
bool is_unwritable(const std::wstring& folder) {
    if (!directory_exists(folder))
        return false;
    std::wstring probe = folder + L"\\writable-probe";
    if (!CreateDirectoryW(probe.c_str(), nullptr))
        return true;
    (void)RemoveDirectoryW(probe.c_str());
    return false;
}
}  // namespace

// A spec on a place the user can't write: one line naming the folder of the spec, status
// 2, and nothing made anywhere; in cache mode never the name of the launcher's own working
// directory, which the user never made.
TEST(TargetDirectoryUnwritable, OneLineNamesTheChosenFolderInFreshAndCacheMode) {
    if (!is_unwritable(UNWRITABLE_FOLDER))
        GTEST_SKIP() << "drive U: is not unwritable here (scripts/wine-prefix makes it so)";
    // A fresh run's line names its directory; "<pid>" stands for the launcher's id.
    struct Case {
        const char* spec;
        bool cache;
        const char* named;
    };
    const Case cases[] = {
        {"U:\\installed\\run_{PID}", false, "U:\\installed\\run_<pid>"},
        {"U:\\installed\\tool\\run_{PID}", false, "U:\\installed\\tool\\run_<pid>"},
        {"U:\\installed\\cache", true, "U:\\installed\\cache"},
        {"U:\\installed\\tool\\cache", true, "U:\\installed\\tool\\cache"},
        {"U:\\installed", true, "U:\\installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spec << (c.cache ? " (cache)" : " (fresh)"));
        LauncherSandbox sandbox;
        sandbox.pack_report_module(
            L"app.dll", {entry_with_text(L"data\\message.txt", "x")},
            choose_launch_settings(c.spec, c.cache, u"tool.exe", u"0a1b2c3d"));
        RunRequest request = sandbox.request({L"exit=0"});
        request.current_directory = sandbox.scratch() / L"current";
        write_file(request.current_directory + L"\\work.txt", "the user's work");
        RunResult result = run_program(request);
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ("", result.standard_output);
        std::string named = c.named;
        size_t pid = named.find("<pid>");
        if (pid != std::string::npos)
            named.replace(pid, 5, std::to_string(result.process_id));
        EXPECT_EQ("Error, failed to open '" + named + "' for writing.\r\n", result.standard_error);
        EXPECT_EQ(1u, list_tree(request.current_directory).size());
        EXPECT_TRUE(sandbox.temp_entries().empty());
        EXPECT_TRUE(list_directory(UNWRITABLE_FOLDER).empty());
    }
}
