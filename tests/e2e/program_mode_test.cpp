// An ordinary program as the main module, packed by the Windows packer's own code as a
// user would: what the unpacked program sees (its arguments, own path, current
// directory, environment and standard handles), the status handed back, a windowed
// program, a program that imports a DLL beside it, and the packed executable started
// again by the program, which unpacks nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "launcher_sandbox.h"
#include "pack/cli/commands.h"

namespace {
struct AppFile {
    std::wstring name;     // below the application folder
    std::wstring fixture;  // in bin\fixtures
};

// Packs the files (the first is the main module) into the sandbox's launcher with the
// packer's command line; gives the packer's line when it fails, else an empty text.
std::string pack_program(const LauncherSandbox& sandbox, const std::vector<AppFile>& files) {
    std::wstring app = sandbox.scratch() / L"app";
    const std::wstring& launcher = sandbox.launcher();
    (void)CreateDirectoryW(launcher.substr(0, launcher.rfind(L'\\')).c_str(),
                           nullptr);  // may exist
    for (const AppFile& file : files) {
        std::wstring path = app + L"\\" + file.name;
        for (size_t at = path.find(L'\\', app.size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            (void)CreateDirectoryW(path.substr(0, at).c_str(), nullptr);  // may exist
        write_file(path, read_file(fixture_path(file.fixture)));
    }
    std::vector<std::string> arguments = {
        "pack",   narrow(app),         "--main", narrow(files.front().name), "-o", narrow(launcher),
        "--stub", narrow(stub_path()), "--quiet"};
    std::ostringstream out, err;
    return run_packer(arguments, out, err) == 0 ? std::string() : "packing failed: " + err.str();
}

// The PE subsystem field of the executable at path.
WORD subsystem_of(const std::wstring& path) {
    std::string image = read_file(path);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image.data());
    DWORD pe = *reinterpret_cast<const DWORD*>(bytes + 0x3C);
    return *reinterpret_cast<const WORD*>(bytes + pe + 24 + 68);
}

// The arguments of the quoting rules that are easiest to get wrong, and a few plain ones.
const std::vector<std::wstring> AWKWARD_ARGUMENTS = {L"x",
                                                     L"",
                                                     L"a b",
                                                     L"c\"d",
                                                     L"e\\",
                                                     L"D:\\my dir\\",
                                                     L"a\\\"b",
                                                     L"\"",
                                                     L"a\\\\b c",
                                                     L"tab\there",
                                                     L"caf\u00e9 \u65e5\u672c"};
}  // namespace

TEST(ProgramMode, ProgramSeesItsArgumentsPathDirectoryEnvironmentAndHandles) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox, {{L"bin\\tool.exe", L"report_console_app.exe"}}));
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_CUI, subsystem_of(sandbox.launcher()));
    std::wstring current = sandbox.scratch() / L"current";
    ASSERT_TRUE(CreateDirectoryW(current.c_str(), nullptr));
    std::vector<std::wstring> arguments = AWKWARD_ARGUMENTS;
    arguments.push_back(L"exit=7");
    RunRequest request = sandbox.request(arguments);
    request.argument0 = L"tool";  // as typed, found through the search path
    request.current_directory = current;
    request.stdout_file = sandbox.scratch() / L"out.txt";
    RunResult result = run_program(request);

    EXPECT_EQ(7u, result.exit_status);
    std::string out = read_file(sandbox.scratch() / L"out.txt");
    EXPECT_EQ(std::to_string(arguments.size() + 1), report_value(out, "argc"));
    EXPECT_EQ(narrow(sandbox.launcher()), report_value(out, "argv[0]")) << "what the user started";
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(narrow(arguments[i]), report_value(out, "argv[" + std::to_string(i + 1) + "]"))
            << i;
    std::string module = report_value(out, "module");
    std::string expected_target = narrow(sandbox.temp()) + "\\onefile_" +
                                  std::to_string(result.process_id) + "_" +
                                  report_value(out, "time_us") + "_" + report_value(out, "random");
    EXPECT_EQ(expected_target + "\\bin\\tool.exe", module) << "its own path is the unpacked copy's";
    EXPECT_EQ(narrow(sandbox.scratch() / L"apps"), report_value(out, "directory"));
    EXPECT_EQ("tool", report_value(out, "argv0"));
    EXPECT_EQ(std::to_string(result.process_id), report_value(out, "parent"));
    EXPECT_EQ(narrow(current), report_value(out, "cwd"));

    // The same program started unpacked with the same request sees the same handles.
    RunRequest unpacked = request;
    unpacked.program = fixture_path(L"report_console_app.exe");
    unpacked.stdout_file = sandbox.scratch() / L"unpacked.txt";
    EXPECT_EQ(7u, run_program(unpacked).exit_status);
    std::string direct = read_file(sandbox.scratch() / L"unpacked.txt");
    EXPECT_NE("", report_value(out, "handles"));
    EXPECT_EQ(report_value(direct, "handles"), report_value(out, "handles"));
    EXPECT_EQ("disk",
              report_value(out, "handles").substr(report_value(out, "handles").find(',') + 1, 4));
    EXPECT_TRUE(sandbox.temp_entries().empty()) << "the target directory is left behind";
}

TEST(ProgramMode, HandsBackEveryThirtyTwoBitStatus) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox, {{L"tool.exe", L"report_console_app.exe"}}));
    for (DWORD status : {0u, 1u, 255u, 256u, 3221225477u, 4294967295u}) {
        SCOPED_TRACE(status);
        RunResult result = sandbox.run({L"exit=" + std::to_wstring(status)});
        EXPECT_EQ(status, result.exit_status);
        EXPECT_EQ("tool.exe",
                  report_value(result.standard_output, "module")
                      .substr(report_value(result.standard_output, "module").rfind('\\') + 1));
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
}

TEST(ProgramMode, WindowedProgramStaysWindowedAndReportsThroughItsHandles) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox, {{L"viewer.exe", L"report_windowed_app.exe"}}));
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, subsystem_of(sandbox.launcher()));
    RunResult result = sandbox.run({L"a b", L"exit=3"});
    EXPECT_EQ(3u, result.exit_status);
    EXPECT_EQ("a b", report_value(result.standard_output, "argv[1]"));
    EXPECT_EQ(narrow(sandbox.launcher()), report_value(result.standard_output, "argv[0]"));
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(ProgramMode, ProgramLoadsTheDllBundledBesideIt) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox,
                               {{L"greet.exe", L"greeting_console_app.exe"},
                                {L"greeting_library_module.dll", L"greeting_library_module.dll"}}));
    RunResult result = sandbox.run();
    EXPECT_EQ(42u, result.exit_status);
    EXPECT_EQ("greeting=42\r\n", result.standard_output);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

// spawn=1 starts argv[0], the packed executable, with exit=5 while the first run waits.
TEST(ProgramMode, PackedExecutableStartedByTheProgramUnpacksNothingAndPassesTheStatusOn) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox, {{L"tool.exe", L"report_console_app.exe"}}));
    RunResult result = sandbox.run({L"spawn=1", L"exit=9"});
    EXPECT_EQ(9u, result.exit_status);
    const std::string& out = result.standard_output;
    std::vector<std::string> modules = report_values(out, "module");
    ASSERT_EQ(2u, modules.size()) << out;
    EXPECT_EQ(modules[0], modules[1])
        << "the nested start runs the program from the same directory";
    std::vector<std::string> parents = report_values(out, "parent");
    ASSERT_EQ(2u, parents.size());
    EXPECT_EQ(parents[0], parents[1]);
    EXPECT_EQ("5", report_value(out, "spawned-status")) << out;
    std::vector<std::string> pids = report_values(out, "pid");
    ASSERT_EQ(2u, pids.size());
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}
