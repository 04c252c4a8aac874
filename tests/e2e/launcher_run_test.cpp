// The whole road of a packed launcher: what the application sees, the exit status handed
// back, the standard streams, and a target directory that is gone afterwards.
#include <gtest/gtest.h>

#include "launcher_sandbox.h"

namespace {
// Cuts the name and the backslash before it off the end: "C:\t\bin\app.dll" with the 11-character
// name "bin\app.dll" loses 12 characters and leaves "C:\t". The ending itself isn't compared, so
// module_path must end in that name. For an empty path the count wraps round to a huge one and
// substr gives back the empty text, so a missing report value fails the comparison instead of
// throwing.
std::string target_directory_of(const std::string& module_path, const std::string& name) {
    return module_path.substr(0, module_path.size() - name.size() - 1);
}
}  // namespace

TEST(LauncherRun, ApplicationSeesItsArgumentsPathAndHandOverVariables) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"bin\\app.dll");
    // Each argument after the status is a quoting case of its own: a blank, nothing at all, an
    // inner quote, and a backslash at the end, which would escape a closing quote. Five arguments
    // and argv[0] make the argc of 6.
    RunRequest request = sandbox.request({L"exit=7", L"a b", L"", L"c\"d", L"e\\"});
    request.argument0 = L"tool";  // as typed, found through the search path
    RunResult result = run_program(request);

    EXPECT_EQ(7u, result.exit_status);
    const std::string& out = result.standard_output;
    std::string launcher = narrow(sandbox.launcher());
    EXPECT_EQ("6", report_value(out, "argc"));
    // argv[0] is the launcher's full path although "tool" was typed; the typed text arrives
    // separately, as argv0.
    EXPECT_EQ(launcher, report_value(out, "argv[0]"));
    EXPECT_EQ("exit=7", report_value(out, "argv[1]"));
    EXPECT_EQ("a b", report_value(out, "argv[2]"));
    EXPECT_EQ("", report_value(out, "argv[3]"));
    EXPECT_EQ("c\"d", report_value(out, "argv[4]"));
    EXPECT_EQ("e\\", report_value(out, "argv[5]"));
    EXPECT_EQ("tool", report_value(out, "argv0"));
    EXPECT_EQ(narrow(sandbox.scratch() / L"apps"), report_value(out, "directory"));
    EXPECT_EQ(std::to_string(result.process_id), report_value(out, "parent"));

    std::string module = report_value(out, "module");
    std::string target = target_directory_of(module, "bin\\app.dll");
    EXPECT_EQ(narrow(sandbox.temp()) + "\\onefile_" + std::to_string(result.process_id) + "_" +
                  report_value(out, "time_us") + "_" + report_value(out, "random"),
              target);
    // Both parts were taken from the report to build the expected path, so that comparison says
    // nothing about their width; the sizes pin it.
    EXPECT_EQ(6u, report_value(out, "time_us").size());
    EXPECT_EQ(11u, report_value(out, "random").size());
    EXPECT_TRUE(sandbox.temp_entries().empty()) << "the target directory is left behind";
}

TEST(LauncherRun, HandsBackEveryExitStatusUnchanged) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    // The last two are 0xC0000005 and 0xFFFFFFFF: they have the top bit set and would show a
    // status cut to fewer bits on its way through the launcher.
    for (DWORD status : {0u, 7u, 3221225477u, 4294967295u}) {
        SCOPED_TRACE(status);
        RunResult result = sandbox.run({L"exit=" + std::to_wstring(status)});
        EXPECT_EQ(status, result.exit_status);
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
}

TEST(LauncherRun, ChildWritesToTheLaunchersRedirectedStreams) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    RunRequest request = sandbox.request({L"exit=3"});
    request.stdout_file = sandbox.scratch() / L"out.txt";
    RunResult to_file = run_program(request);
    EXPECT_EQ(3u, to_file.exit_status);
    // The report is read from the file itself, so it shows that the module's own output went
    // there.
    EXPECT_EQ("exit=3", report_value(read_file(request.stdout_file), "argv[1]"));

    RunResult to_pipe = sandbox.run({L"exit=4"});
    EXPECT_EQ("exit=4", report_value(to_pipe.standard_output, "argv[1]"));

    // A new request, so that the output file of the first run isn't carried over.
    request = sandbox.request({L"exit=9"});
    request.no_standard_handles = true;  // as from the desktop
    // With no handles there is no report to read, and the status alone shows that the module ran.
    EXPECT_EQ(9u, run_program(request).exit_status);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// A real third-party DLL in the bundle loads with the main module. Wine ships a zlib1.dll
// of its own in System32 and binds its built-in one whatever lies in the bundle (even
// with a DLL override), so where it came from is not examined here; that only the
// bundle's directory is searched shows with a DLL that has no namesake on the system.
TEST(LauncherRun, MainModuleLoadsAThirdPartyDllOfTheBundle) {
    LauncherSandbox sandbox;
    sandbox.pack({entry_from_file(L"main.dll", fixture_path(L"zlib_user_module.dll")),
                  entry_from_file(L"zlib1.dll", fixture_path(L"zlib1.dll"))});
    RunResult result = sandbox.run();
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the version open.
    EXPECT_EQ(0u, result.standard_output.rfind("zlib 1.", 0)) << result.standard_output;
}

TEST(LauncherRun, ImportedDllOnlyInTheCurrentDirectoryOrOnPathIsNotFound) {
    LauncherSandbox sandbox;
    std::wstring library = L"greeting_library_module.dll";
    sandbox.pack({entry_from_file(L"main.dll", fixture_path(L"greeting_user_module.dll")),
                  entry_from_file(library, fixture_path(library))});
    // The control run: with the library in the bundle the module works, so the failure below comes
    // from the library's absence.
    EXPECT_EQ(42u, sandbox.run().exit_status);

    sandbox.pack({entry_from_file(L"main.dll", fixture_path(L"greeting_user_module.dll"))});
    std::wstring elsewhere = sandbox.scratch() / L"elsewhere";
    write_file(elsewhere + L"\\" + library, read_file(fixture_path(library)));
    RunRequest request = sandbox.request();
    request.current_directory = elsewhere;
    // The folder is the current directory and also first on PATH, so either search would find the
    // library.
    request.set_variables.push_back({L"PATH", elsewhere + L";C:\\windows\\system32"});
    RunResult result = run_program(request);
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ("", result.standard_output);
    EXPECT_EQ("Error, load DLL. ([Error 126] " + system_error_text(126) + ")\r\n", result.standard_error);
}

TEST(LauncherRun, ModuleWithoutEntryPointEndsWithItsMessage) {
    LauncherSandbox sandbox;
    sandbox.pack({entry_from_file(L"main.dll", fixture_path(L"no_entry_module.dll"))});
    RunResult result = sandbox.run();
    EXPECT_EQ(2u, result.exit_status);
    // Unlike the load failure above, this message goes to standard output, though the status is 2
    // for both.
    EXPECT_EQ("Error, DLL entry point not found.\r\n", result.standard_output);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(LauncherRun, UnpatchedStubReportsTheMissingHeader) {
    RunRequest request;
    request.program = stub_path();
    RunResult result = run_program(request);
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ("Error, couldn't find attached data header.\r\n", result.standard_output);
}

// scripts/wine-prefix maps drive R: to an empty folder of the build tree.
TEST(LauncherRun, LauncherAtTheRootOfADriveSeesTheDriveWithoutBackslash) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module();
    ASSERT_TRUE(directory_exists(L"R:\\")) << "drive R: is not mapped; run scripts/wine-prefix";
    // The process id keeps test processes that run at the same time from sharing a file on the
    // drive.
    std::wstring at_root = L"R:\\tool_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    write_file(at_root, read_file(sandbox.launcher()));
    RunRequest request = sandbox.request();
    request.program = at_root;
    RunResult result = run_program(request);
    // The copy lies outside the sandbox, so it is deleted here, once the run is over and before
    // the checks.
    DeleteFileW(at_root.c_str());
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    // What stands before the last backslash of "R:\tool_12.exe" is "R:", not "R:\".
    EXPECT_EQ("R:", report_value(result.standard_output, "directory"));
    EXPECT_EQ(narrow(at_root), report_value(result.standard_output, "argv[0]"));
    EXPECT_TRUE(sandbox.temp_entries().empty());
}
