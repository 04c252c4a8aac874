// Faults of the disk and the environment: a temporary directory that can't be used, the
// target directory deleted under the running application, a file of it held open at the
// end, the disk full while unpacking. Each ends with the defined message and status, and
// nothing that was there before is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cache_launcher.h"
#include "launcher_sandbox.h"
#include "robust_checks.h"

namespace {
constexpr DWORD RUN_TIMEOUT_MS = 60000;
// The drive that scripts/wine-prefix maps to a small tmpfs when it runs as root.
constexpr wchar_t SMALL_DRIVE[] = L"S:\\";
constexpr ULONGLONG SMALL_DRIVE_MAX_BYTES = 16ull << 20;
constexpr size_t LARGER_THAN_SMALL_DRIVE_BYTES = 3u << 20;

std::string system_text(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result(text != nullptr ? text : "", length);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    return result;
}

std::string coded_line(const char* message, DWORD code) {
    return std::string(message) + " ([Error " + std::to_string(code) + "] " + system_text(code) + ")\r\n";
}

// The line that names the target directory of process_id in temp, which the parent
// makes first, up to the parts of its name that the test can't know: the time and
// random tokens.
void expect_open_for_writing(const RunResult& result, const std::wstring& temp) {
    EXPECT_EQ(FATAL_STATUS, result.exit_status);
    EXPECT_EQ("", result.standard_output);
    std::string start = "Error, failed to open '" + narrow(temp) + "\\onefile_" +
                        std::to_string(result.process_id) + "_";
    const std::string end = "' for writing.\r\n";
    EXPECT_TRUE(starts_with(result.standard_error, start)) << result.standard_error;
    EXPECT_TRUE(ends_with(result.standard_error, end)) << result.standard_error;
    // The tokens: six digits, an underscore, eleven characters, and nothing after them.
    EXPECT_EQ(start.size() + 6 + 1 + 11 + end.size(), result.standard_error.size())
        << result.standard_error;
    EXPECT_TRUE(is_single_line(result.standard_error)) << result.standard_error;
}

// A drive letter that names no drive here.
std::wstring unused_drive() {
    DWORD drives = GetLogicalDrives();
    for (int letter = 'Z' - 'A'; letter >= 'D' - 'A'; --letter)
        if ((drives & (1u << letter)) == 0)
            return std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":";
    return {};
}

std::string target_directory_of(const std::string& report) {
    std::string module = report_value(report, "module");
    return module.substr(0, module.rfind('\\'));
}

// Starts the launcher with wait-for=<flag> and the report in a file; returns once the
// application has reported, so the test can act on its target directory.
struct WaitingRun {
    RunRequest request;
    RunningProgram running;
    std::string report;
    std::wstring flag;
};

WaitingRun start_waiting(const LauncherSandbox& sandbox, std::vector<std::wstring> more_arguments) {
    WaitingRun run;
    run.flag = sandbox.scratch() / L"go.flag";
    std::vector<std::wstring> arguments = {L"wait-for=" + run.flag};
    arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
    run.request = sandbox.request(arguments);
    run.request.timeout_ms = RUN_TIMEOUT_MS;
    run.request.stdout_file = sandbox.scratch() / L"report.txt";
    run.running = start_program(run.request);
    run.report = wait_for_report(run.request.stdout_file);
    return run;
}

RunResult finish_waiting(WaitingRun& run) {
    write_file(run.flag, "go");
    RunResult result = finish_program(run.running, run.request);
    result.standard_output = read_file(run.request.stdout_file);
    return result;
}
}  // namespace

// The missing levels above the target directory are created like any other: a missing
// temporary directory below an existing folder comes into being and stays.
TEST(DiskFault, MissingTemporaryDirectoryBelowAnExistingFolderIsCreated) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring missing = sandbox.scratch() / L"missing\\temp";
    RunRequest request = sandbox.request({L"exit=4"});
    request.set_variables = {{L"TMP", missing}, {L"TEMP", missing}};
    RunResult result = run_program(request);
    EXPECT_EQ(4u, result.exit_status) << result.standard_error;
    EXPECT_TRUE(directory_exists(missing));
    EXPECT_TRUE(list_directory(missing).empty());
}

TEST(DiskFault, TemporaryDirectoryOnAMissingDriveEndsWithTheOpenMessage) {
    std::wstring drive = unused_drive();
    ASSERT_FALSE(drive.empty());
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring missing = drive + L"\\missing";
    RunRequest request = sandbox.request();
    request.set_variables = {{L"TMP", missing}, {L"TEMP", missing}};
    RunResult result = run_program(request);
    expect_open_for_writing(result, missing);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// A file where the temporary directory should be: no directory can be made below it.
TEST(DiskFault, FileStandingWhereTheTemporaryDirectoryShouldBe) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    std::wstring blocker = sandbox.scratch() / L"blocker";
    write_file(blocker, "not a directory");
    RunRequest request = sandbox.request();
    request.set_variables = {{L"TMP", blocker}, {L"TEMP", blocker}};
    RunResult result = run_program(request);
    expect_open_for_writing(result, blocker);
    EXPECT_EQ("not a directory", read_file(blocker));
}

// The read-only attribute of a directory does not stop what is made below it: Windows
// keeps the attribute on a directory but does not enforce it there, and Wine ignores it
// for directories (it neither keeps the attribute nor takes away the Unix write
// permission). So the launcher makes its target directory below, the application runs,
// and the directory is deleted at the end.
TEST(DiskFault, ReadOnlyTemporaryDirectory) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    ASSERT_TRUE(SetFileAttributesW(sandbox.temp().c_str(), FILE_ATTRIBUTE_READONLY));
    RunResult result = sandbox.run({L"exit=3"});
    (void)SetFileAttributesW(sandbox.temp().c_str(), FILE_ATTRIBUTE_NORMAL);  // for the removal
    EXPECT_EQ(3u, result.exit_status) << result.standard_error;
    EXPECT_EQ("", result.standard_error);
    EXPECT_TRUE(starts_with(target_directory_of(result.standard_output), narrow(sandbox.temp())))
        << result.standard_output;
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// The application's own directory goes away while it runs; a launcher it starts then is
// nested, finds no main module to load, and reports that; the parent still ends as its
// child did and has nothing left to delete. The loaded main module can't be deleted
// (Windows and Wine alike refuse), so what can't be deleted is moved out of the way.
TEST(DiskFault, TargetDirectoryGoneThenTheApplicationStartsTheLauncherAgain) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"data\\readme.txt", "text")});
    WaitingRun run = start_waiting(sandbox, {L"spawn=1", L"exit=6"});
    std::wstring target = widen(target_directory_of(run.report));
    ASSERT_TRUE(directory_exists(target)) << run.report;
    std::wstring moved = sandbox.scratch() / L"moved";
    remove_tree(target);
    bool deleted = !directory_exists(target);
    bool gone = deleted || MoveFileW(target.c_str(), moved.c_str());
    printf("target directory under the running application: %s\n",
           deleted ? "deleted" : gone ? "not deletable (the loaded module), moved away" : "kept");
    if (!gone) {
        finish_waiting(run);
        GTEST_SKIP() << "the target directory of a running application can be neither deleted nor moved here";
    }
    RunResult result = finish_waiting(run);
    remove_tree(moved);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(6u, result.exit_status);
    EXPECT_EQ("spawned-status=2", "spawned-status=" + report_value(result.standard_output, "spawned-status"));
    std::string error = result.standard_error;
    ASSERT_TRUE(starts_with(error, "Error, load DLL. ([Error ")) << error;
    DWORD code = static_cast<DWORD>(std::stoul(error.substr(strlen("Error, load DLL. ([Error "))));
    EXPECT_TRUE(code == ERROR_MOD_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND)
        << code;
    EXPECT_EQ(coded_line(LOAD_MESSAGE, code), error);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// A file of the target directory held open without delete sharing: the cleanup gives up
// after its attempts, the parent still ends with the child's status, the directory stays.
TEST(DiskFault, FileHeldOpenAtTheEndKeepsTheDirectoryAndTheStatus) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"data\\readme.txt", "text")});
    WaitingRun run = start_waiting(sandbox, {L"exit=7"});
    std::wstring target = widen(target_directory_of(run.report));
    HANDLE held = CreateFileW((target + L"\\data\\readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held) << run.report;
    RunResult result = finish_waiting(run);
    bool left = directory_exists(target);
    bool file_left = file_exists(target + L"\\data\\readme.txt");
    CloseHandle(held);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(7u, result.exit_status) << result.standard_error;
    EXPECT_EQ("", result.standard_error);
    EXPECT_TRUE(left);
    EXPECT_TRUE(file_left);
    remove_tree(target);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// The disk fills while a file is written: the write fails with ERROR_DISK_FULL, and the
// start removes what it wrote before it reports, so the disk is as free as before and the
// next start on it works. Fresh: the run's directory goes (every other fatal end keeps
// it). Cache mode with the spec on the full drive: the fill's working directory goes; the
// spec's folder that the start made stays, empty, as a missing temporary folder does.
// Drive S: is a 2 MB tmpfs mapped by scripts/wine-prefix when it runs as root.
TEST(DiskFault, DiskFullDuringUnpackingRemovesWhatItWroteAndTheNextStartWorks) {
    ULARGE_INTEGER free_bytes = {}, total_bytes = {};
    if (!GetDiskFreeSpaceExW(SMALL_DRIVE, &free_bytes, &total_bytes, nullptr))
        GTEST_SKIP() << "drive S: is absent: scripts/wine-prefix maps it to a small tmpfs only as root";
    if (total_bytes.QuadPart > SMALL_DRIVE_MAX_BYTES)
        GTEST_SKIP() << "drive S: is not the small tmpfs (" << total_bytes.QuadPart << " bytes)";
    std::string large(LARGER_THAN_SMALL_DRIVE_BYTES, '\0');
    uint32_t state = 99;
    for (char& byte : large) {
        state = state * 1103515245u + 12345u;  // incompressible
        byte = static_cast<char>(state >> 24);
    }
    struct Case {
        const char* mode;
        bool cache;
    };
    const Case cases[] = {{"fresh", false}, {"cache fill", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        LauncherSandbox sandbox;
        std::wstring spec = std::wstring(SMALL_DRIVE) + L"zcache";
        std::vector<MemoryEntry> entries = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll")),
                                            entry_with_text(L"data\\large.bin", large)};
        if (c.cache)
            write_cache_launcher(sandbox.launcher(), entries, 0xd15cf011d15cf011ull, spec);
        else
            sandbox.pack(entries);
        // Canaries where a removal gone wrong would reach: the temporary folder (the full
        // drive itself), the current directory and the executable's folder.
        std::wstring current = sandbox.scratch() / L"current";
        write_file(current + L"\\canary.txt", "in the current directory");
        write_file(sandbox.scratch() / L"apps\\canary.txt", "beside the executable");
        write_file(std::wstring(SMALL_DRIVE) + L"canary.txt", "in the temporary folder");
        std::map<std::wstring, bool> before = list_directory(L"S:");
        ASSERT_TRUE(GetDiskFreeSpaceExW(SMALL_DRIVE, &free_bytes, nullptr, nullptr));
        ULONGLONG free_before = free_bytes.QuadPart;

        RunRequest request = sandbox.request();
        request.set_variables = {{L"TMP", SMALL_DRIVE}, {L"TEMP", SMALL_DRIVE}};
        request.current_directory = current;
        request.timeout_ms = RUN_TIMEOUT_MS;
        RunResult result = run_program(request);
        EXPECT_EQ(FATAL_STATUS, result.exit_status);
        EXPECT_EQ("", result.standard_output);
        EXPECT_EQ(coded_line(WRITE_MESSAGE, ERROR_DISK_FULL), result.standard_error);
        std::map<std::wstring, bool> expected = before;
        if (c.cache)
            expected[L"zcache"] = true;
        EXPECT_EQ(expected, list_directory(L"S:"));
        if (c.cache)
            EXPECT_TRUE(list_directory(spec).empty());
        ASSERT_TRUE(GetDiskFreeSpaceExW(SMALL_DRIVE, &free_bytes, nullptr, nullptr));
        EXPECT_EQ(free_before, free_bytes.QuadPart);
        EXPECT_EQ("in the current directory", read_file(current + L"\\canary.txt"));
        EXPECT_EQ("beside the executable", read_file(sandbox.scratch() / L"apps\\canary.txt"));
        EXPECT_EQ("in the temporary folder", read_file(std::wstring(SMALL_DRIVE) + L"canary.txt"));

        // A bundle that fits: the same kind of start on the same drive runs.
        std::vector<MemoryEntry> small = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll"))};
        if (c.cache)
            write_cache_launcher(sandbox.launcher(), small, 0x5a11f00d5a11f00dull, spec);
        else
            sandbox.pack(small);
        RunRequest next = sandbox.request({L"exit=5"});
        next.set_variables = request.set_variables;
        next.current_directory = current;
        RunResult ran = run_program(next);
        EXPECT_EQ(5u, ran.exit_status) << ran.standard_output << ran.standard_error;
        std::string module = report_value(ran.standard_output, "module");
        EXPECT_EQ(0u, module.find(c.cache ? "S:\\zcache\\5a11f00d5a11f00d\\" : "S:\\onefile_")) << module;
        if (c.cache)
            remove_tree(spec);  // the cache that the second start made
        EXPECT_EQ(before, list_directory(L"S:"));
        (void)DeleteFileW((std::wstring(SMALL_DRIVE) + L"canary.txt").c_str());
    }
}
