// An ordinary program as the main module, packed by the Windows packer's own code as a
// user would: what the unpacked program sees (its arguments, own path, current
// directory, environment and standard handles), the status handed back, a windowed
// program, a program that imports a DLL beside it, and the packed executable started
// again by the program, which unpacks nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "launcher_sandbox.h"
#include "pack/cli/commands.h"

namespace {
struct AppFile {
    std::wstring name;     // below the application folder
    std::wstring fixture;  // in bin\fixtures
};

// Packs the files (the first is the main module) into the sandbox's launcher, or into
// output, with the packer's command line and the options given; gives the packer's line
// when it fails, else an empty text.
std::string pack_program(const LauncherSandbox& sandbox, const std::vector<AppFile>& files,
                         const std::vector<std::string>& options = {},
                         const std::wstring& output = {}) {
    std::wstring app = sandbox.scratch() / L"app";
    const std::wstring& launcher = output.empty() ? sandbox.launcher() : output;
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
    arguments.insert(arguments.end(), options.begin(), options.end());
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
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(narrow(arguments[i]), report_value(out, "argv[" + std::to_string(i + 1) + "]"))
            << i;
    std::string module = report_value(out, "module");
    std::string expected_target = narrow(sandbox.temp()) + "\\onefile_" +
                                  std::to_string(result.process_id) + "_" +
                                  report_value(out, "time_us") + "_" + report_value(out, "random");
    EXPECT_EQ(expected_target + "\\bin\\tool.exe", module) << "its own path is the unpacked copy's";
    EXPECT_EQ(module, report_value(out, "argv[0]")) << "argument 0 is its own path";
    EXPECT_EQ(narrow(sandbox.scratch() / L"apps"), report_value(out, "directory"));
    EXPECT_EQ("tool", report_value(out, "argv0"));
    EXPECT_EQ(narrow(sandbox.launcher()), report_value(out, "executable"));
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
    EXPECT_EQ(report_value(result.standard_output, "module"),
              report_value(result.standard_output, "argv[0]"));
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

// spawn-packed=1 starts the packed executable that ZORBLE_ONEFILE_EXECUTABLE names with
// exit=5 while the first run waits.
TEST(ProgramMode, PackedExecutableStartedByTheProgramUnpacksNothingAndPassesTheStatusOn) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox, {{L"tool.exe", L"report_console_app.exe"}}));
    RunResult result = sandbox.run({L"spawn-packed=1", L"exit=9"});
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

namespace {
// Runs the request with its output in files rather than pipes, and gives what they hold.
// A run long enough for the launcher to make its session window can make Wine start its
// desktop process, which then holds a copy of an inherited pipe's write end: a reader of
// that pipe would wait for the desktop process to end (seen in this test's runs).
RunResult run_with_output_files(const LauncherSandbox& sandbox, RunRequest request) {
    request.stdout_file = sandbox.scratch() / L"stdout.txt";
    request.stderr_file = sandbox.scratch() / L"stderr.txt";
    RunResult result = run_program(request);
    result.standard_output = read_file(request.stdout_file);
    result.standard_error = read_file(request.stderr_file);
    return result;
}

// The report program as main_name, packed into the sandbox's launcher (fresh) and into
// cached (cache mode, below the sandbox's temporary folder); the packer's line on failure.
std::string pack_fresh_and_cached(const LauncherSandbox& sandbox, const std::wstring& main_name,
                                  const std::wstring& cached) {
    const std::vector<AppFile> files = {{main_name, L"report_console_app.exe"}};
    std::string fresh = pack_program(sandbox, files);
    return fresh.empty() ? pack_program(sandbox, files,
                                        {"--target-dir", "{TEMP}\\zcache", "--cache"}, cached)
                         : fresh;
}

// A command line as a user types it: argument 0, then the rest, which must reach the
// program unchanged.
struct TypedLine {
    const char* what;
    std::wstring first;
    std::wstring rest;
};

std::vector<TypedLine> typed_lines(const std::wstring& launcher) {
    std::wstring quoted_launcher = L"\"" + launcher + L"\"";
    // 32,000 units in all with "tool".
    std::wstring long_rest = L" " + std::wstring(31995, L'x');
    return {
        {"nothing after argument 0", L"tool", L""},
        {"plain", L"tool", L" a b"},
        {"\"\" inside and outside quotes", L"tool", L" -echo \"a\"\"b\" -echo x\"y z\"w -ver \"\"\"\""},
        {"empty arguments", L"tool", L" \"\" x \"\" \"\""},
        {"backslashes before quotes", L"tool", L" a\\\\\"b \"c\\\\\\\\\" d\\\\ \"e\\\\\\\"f\""},
        {"tabs", L"tool", L"\tx\t\ty \t"},
        {"trailing blanks", L"tool", L" trailing   "},
        {"non-ASCII", L"tool", L" caf\u00e9 \"\u65e5\u672c \u8a9e\" \U0001F600"},
        {"a quote never closed", L"tool", L" \"unclosed quote  "},
        {"quoted full path, glued rest", quoted_launcher, L"glued \"a\"\"b\""},
        {"argument 0 with a quote inside", L"to\"ol", L" \"x y\""},
        {"32,000 characters", L"tool", long_rest},
    };
}

// What the report says a program saw as its command line, argument 0 and module, once
// for each program that reported.
struct Sighting {
    std::string command_line;
    std::string argument0;
    std::string module;
};

std::vector<Sighting> sightings(const std::string& out) {
    std::vector<std::string> lines = report_values(out, "command_line");
    std::vector<std::string> arguments0 = report_values(out, "argv[0]");
    std::vector<std::string> modules = report_values(out, "module");
    std::vector<Sighting> seen;
    for (size_t i = 0; i < lines.size() && i < arguments0.size() && i < modules.size(); ++i)
        seen.push_back({lines[i], arguments0[i], modules[i]});
    return seen;
}

// A typed line through CreateProcessW, with the same line for the nested start that the
// program makes of the packed executable: both programs see it after their own path.
void expect_line_reaches_program_and_nested_start(const LauncherSandbox& sandbox,
                                                  const std::wstring& launcher,
                                                  const TypedLine& line,
                                                  const std::string& target_prefix) {
    RunRequest request = sandbox.request();
    request.program = launcher;
    request.raw_command_line = line.first + line.rest;
    request.set_variables.push_back({L"ZORBLE_TEST_NESTED_LINE", line.first + line.rest});
    RunResult result = run_with_output_files(sandbox, request);
    EXPECT_EQ(0u, result.exit_status) << result.standard_error;
    EXPECT_EQ("0", report_value(result.standard_output, "spawned-status"));
    std::vector<Sighting> seen = sightings(result.standard_output);
    ASSERT_EQ(2u, seen.size()) << "the program and its nested start";
    for (const Sighting& sighting : seen) {
        EXPECT_EQ(0u, sighting.module.rfind(target_prefix, 0)) << sighting.module;
        EXPECT_EQ("\"" + sighting.module + "\"" + narrow(line.rest), sighting.command_line);
        // A rest glued to the closing quote is part of argument 0 for the program's run
        // time, as it would be unpacked.
        if (line.rest.empty() || line.rest[0] == L' ' || line.rest[0] == L'\t')
            EXPECT_EQ(sighting.module, sighting.argument0) << "argument 0 is GetModuleFileNameW's path";
        else
            EXPECT_EQ(sighting.module + narrow(line.rest.substr(0, line.rest.find(L' '))),
                      sighting.argument0);
    }
    EXPECT_EQ(seen[0].module, seen[1].module);
    EXPECT_EQ(narrow(launcher), report_value(result.standard_output, "executable"));
}
}  // namespace

TEST(ProgramMode, TypedCommandLineReachesTheProgramAfterItsOwnPathFreshAndCached) {
    LauncherSandbox sandbox;
    const std::wstring cached = sandbox.scratch() / L"cached\\tool.exe";
    ASSERT_EQ("", pack_fresh_and_cached(sandbox, L"bin\\tool.exe", cached));
    const std::string temp = narrow(sandbox.temp());
    for (const TypedLine& line : typed_lines(sandbox.launcher())) {
        SCOPED_TRACE(std::string("fresh: ") + line.what);
        expect_line_reaches_program_and_nested_start(sandbox, sandbox.launcher(), line,
                                                     temp + "\\onefile_");
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
    for (const TypedLine& line : typed_lines(cached)) {
        SCOPED_TRACE(std::string("cached: ") + line.what);
        expect_line_reaches_program_and_nested_start(sandbox, cached, line,
                                                     temp + "\\zcache\\");
        EXPECT_EQ(1u, sandbox.temp_entries().size()) << "the cache and nothing else";
    }
}

// The longest line CreateProcessW takes, typed with a short argument 0: with the
// program's path in its place it no longer fits, and the run fails as a launch.
TEST(ProgramMode, LineThatTheProgramsPathMakesTooLongFailsAsALaunch) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_program(sandbox, {{L"tool.exe", L"report_console_app.exe"}}));
    RunRequest request = sandbox.request();
    request.raw_command_line = L"t " + std::wstring(32764, L'x');
    RunResult result = run_with_output_files(sandbox, request);
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ("", result.standard_output) << "the program never ran";
    EXPECT_EQ("Error, couldn't launch child ([Error 206] " + system_error_text(206) + ")\r\n",
              result.standard_error);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

namespace {
// The text in the OEM code page; a unit that it can't hold fails the test.
std::string in_oem_code_page(const std::wstring& text) {
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, text.c_str(),
                                   static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, text.c_str(),
                        static_cast<int>(text.size()), bytes.data(), size, nullptr, &lossy);
    EXPECT_FALSE(lossy) << "the OEM code page " << GetOEMCP() << " can't hold " << narrow(text);
    return bytes;
}
}  // namespace

// A batch file run by cmd /c, as a user runs one: each line starts the packed executable,
// fresh and cached, and the program itself unpacked; all three see the same rest of the
// line after argument 0, and it is what the file says. (cmd takes at most 8,191
// characters a line, so the longest lines go through CreateProcessW above.)
TEST(ProgramMode, LineOfABatchFileReachesThePackedProgramAsTheUnpackedOne) {
    LauncherSandbox sandbox;
    const std::wstring cached = sandbox.scratch() / L"cached\\tool.exe";
    ASSERT_EQ("", pack_fresh_and_cached(sandbox, L"tool.exe", cached));
    const std::wstring plain_directory = sandbox.scratch() / L"plain";
    ASSERT_TRUE(CreateDirectoryW(plain_directory.c_str(), nullptr));
    const std::wstring plain = plain_directory + L"\\tool.exe";
    ASSERT_TRUE(CopyFileW(fixture_path(L"report_console_app.exe").c_str(), plain.c_str(), TRUE));
    const std::vector<std::wstring> rests = {
        L" -echo \"a\"\"b\" -echo x\"y z\"w -ver",
        L" \"\" x \"\"",
        L" a\\\\\"b \"c\\\\\\\\\" d\\\\",
        L"\tx\t\ty",
        L" trailing   ",
        L" caf\u00e9 \"na\u00efve x\"",
    };
    // cmd reads a batch file in the console's code page, the OEM one unless chcp changed it
    // (Wine's cmd ignores chcp 65001 there).
    std::string batch;
    for (const std::wstring& rest : rests)
        for (const std::wstring* program : {&sandbox.launcher(), &cached, &plain})
            batch += in_oem_code_page(L"@\"" + *program + L"\"" + rest) +
                     "\r\n@echo status=%ERRORLEVEL%\r\n";
    const std::wstring batch_file = sandbox.scratch() / L"lines.bat";
    write_file(batch_file, batch);
    RunRequest request = sandbox.request();
    request.program = L"C:\\windows\\system32\\cmd.exe";
    request.raw_command_line = L"cmd /c \"" + batch_file + L"\"";
    RunResult result = run_with_output_files(sandbox, request);
    EXPECT_EQ(0u, result.exit_status);
    std::vector<Sighting> seen = sightings(result.standard_output);
    ASSERT_EQ(rests.size() * 3, seen.size()) << result.standard_output;
    std::vector<std::string> statuses = report_values(result.standard_output, "status");
    EXPECT_EQ(std::vector<std::string>(rests.size() * 3, "0"), statuses);
    for (size_t i = 0; i < rests.size(); ++i) {
        SCOPED_TRACE(narrow(rests[i]));
        const Sighting& unpacked = seen[i * 3 + 2];
        EXPECT_EQ("\"" + narrow(plain) + "\"" + narrow(rests[i]), unpacked.command_line);
        for (const Sighting& packed : {seen[i * 3], seen[i * 3 + 1]}) {
            EXPECT_EQ("\"" + packed.module + "\"" + narrow(rests[i]), packed.command_line);
            EXPECT_EQ(packed.module, packed.argument0);
        }
    }
    EXPECT_EQ(1u, sandbox.temp_entries().size()) << "the cache and nothing else";
}

namespace {
// What one packed run under Ctrl+C gave, gathered on a thread of its own.
struct EventRun {
    RunResult parent;
    DWORD program_status = 0xFFFF;
    bool program_seen = false;
    bool program_ended = false;
    bool temp_empty = false;
};

// Starts the sandbox's launcher with the arguments; once the program has reported, delivers
// Ctrl+C to the packed executable and waits for both to end.
EventRun run_with_ctrl_c(const LauncherSandbox& sandbox, const std::vector<std::wstring>& arguments) {
    EventRun run;
    RunRequest request = sandbox.request(arguments);
    request.stdout_file = sandbox.scratch() / L"report.txt";
    request.stderr_file = sandbox.scratch() / L"stderr.txt";  // no pipe: see run_with_output_files
    RunningProgram running = start_program(request);
    std::string report = wait_for_report(request.stdout_file);
    DWORD program_id = static_cast<DWORD>(std::stoul("0" + report_value(report, "pid")));
    HANDLE program = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, program_id);
    run.program_seen = program != nullptr;
    deliver_console_event(running.process, CTRL_C_EVENT);
    run.parent = finish_program(running, request);
    if (program != nullptr) {
        run.program_ended = WaitForSingleObject(program, 20000) == WAIT_OBJECT_0;
        GetExitCodeProcess(program, &run.program_status);
        CloseHandle(program);
    }
    run.temp_empty = sandbox.temp_entries().empty();
    return run;
}
}  // namespace

// A console event reaches only the packed executable here (the program has no console
// to share): a program that ends by itself within its grace time gives its own status,
// one that has to be terminated the event's, and nothing is left either way. The cases
// run side by side, as each waits out a grace time.
TEST(ProgramMode, ConsoleEventGivesTheProgramsOwnStatusUnlessItIsTerminated) {
    struct Case { std::vector<std::wstring> arguments; DWORD parent_status; DWORD program_status; };
    const std::vector<Case> cases = {
        {{L"sleep=1500", L"exit=255"}, 255, 255},
        {{L"sleep=1500", L"exit=0xC0000005"}, 0xC0000005, 0xC0000005},
        {{L"sleep=60000", L"exit=9"}, 0xC000013A, 0},
    };
    std::vector<std::unique_ptr<LauncherSandbox>> sandboxes;
    for (size_t i = 0; i < cases.size(); ++i) {
        sandboxes.push_back(std::make_unique<LauncherSandbox>());
        ASSERT_EQ("", pack_program(*sandboxes.back(), {{L"tool.exe", L"report_console_app.exe"}}));
    }
    std::vector<EventRun> runs(cases.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = run_with_ctrl_c(*sandboxes[i], cases[i].arguments); });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(narrow(cases[i].arguments.front() + L" " + cases[i].arguments.back()));
        ASSERT_TRUE(runs[i].program_seen);
        EXPECT_FALSE(runs[i].parent.timed_out);
        EXPECT_EQ(cases[i].parent_status, runs[i].parent.exit_status);
        EXPECT_TRUE(runs[i].program_ended) << "the program still runs";
        EXPECT_EQ(cases[i].program_status, runs[i].program_status);
        EXPECT_TRUE(runs[i].temp_empty);
    }
}
