// The parent's cleanup at the end of a run on trees that the shell's delete could not
// remove, and that made it delete the files of the current directory instead: long
// directory paths, a deep tree, attributes and a link that the application made. The
// user's files lie in the current directory, beside the executable and in the temporary
// folder.
#include <gtest/gtest.h>

#include <windows.h>

#include "host_links.h"
#include "launcher_sandbox.h"

namespace {
constexpr size_t NAME_UNITS = 63;

// A relative directory path of exactly units units (at least 2), in names of at most 65.
std::wstring relative_directory(size_t units) {
    std::wstring path;
    size_t remaining = units;
    for (wchar_t letter = L'a'; remaining > NAME_UNITS + 2; ++letter) {
        path.append(NAME_UNITS, letter).append(1, L'\\');
        remaining -= NAME_UNITS + 1;
    }
    return path.append(remaining, L'z');
}

std::wstring hundred_levels() {
    std::wstring path = L"0";
    for (int level = 1; level < 100; ++level)
        path += L"\\" + std::to_wstring(level % 10);
    return path;
}

// Files of the user's where a deletion that strays would reach: the launcher's current
// directory, the folder of the executable, and the temporary folder.
class UserFiles {
public:
    explicit UserFiles(const LauncherSandbox& sandbox)
        : current_(sandbox.scratch() / L"work"),
          beside_(sandbox.scratch() / L"apps"),
          temp_file_(sandbox.temp() + L"\\user temp file.txt") {
        for (const std::wstring& folder : {current_, beside_}) {
            write_file(folder + L"\\user file.txt", "mine");
            write_file(folder + L"\\folder\\inside.txt", "mine too");
        }
        write_file(temp_file_, "temp");
    }
    const std::wstring& current() const { return current_; }
    void expect_untouched(const LauncherSandbox& sandbox) const {
        for (const std::wstring& folder : {current_, beside_}) {
            SCOPED_TRACE(narrow(folder));
            EXPECT_EQ("mine", read_file(folder + L"\\user file.txt"));
            EXPECT_EQ("mine too", read_file(folder + L"\\folder\\inside.txt"));
        }
        EXPECT_EQ("temp", read_file(temp_file_));
        std::map<std::wstring, bool> left = sandbox.temp_entries();
        EXPECT_EQ(1u, left.size()) << "the target directory is left behind";
    }

private:
    std::wstring current_;
    std::wstring beside_;
    std::wstring temp_file_;
};

std::string target_directory_of(const std::string& module_path) {
    return module_path.substr(0, module_path.rfind('\\'));
}
}  // namespace

// Directory paths of 260, 300 and 600 units below the target directory, four folders of
// 64-unit names (the shell's delete emptied the current directory for this one), and 100
// levels: one bundle each, so that no case hides behind another.
TEST(LongTreeCleanup, RemovesLongAndDeepTreesAndNoFileOfTheUser) {
    const std::wstring name64(64, L'q');
    struct Case { const char* label; std::wstring directory; };
    const Case cases[] = {
        {"260 units", relative_directory(260)},
        {"300 units", relative_directory(300)},
        {"600 units", relative_directory(600)},
        {"four folders of 64 units", name64 + L"\\" + name64 + L"\\" + name64 + L"\\" + name64},
        {"100 levels", hundred_levels()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherSandbox sandbox;
        sandbox.pack_report_module(L"app.dll",
                                   {entry_with_text(c.directory + L"\\file.txt", "long")});
        UserFiles user_files(sandbox);
        RunRequest request = sandbox.request({L"exit=0"});
        request.current_directory = user_files.current();
        RunResult result = run_program(request);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(0u, result.exit_status);
        EXPECT_EQ("", result.standard_error);
        user_files.expect_untouched(sandbox);
    }
}

// While the application runs, a file is made read-only, another hidden, their directory
// both, and a link is put into the tree: a junction to a folder of the user's on Windows; a
// Unix link to one of the user's files under Wine, which makes no junction and no Windows
// link (a Unix link to a folder stays, see the tree deletion's own tests).
TEST(LongTreeCleanup, RemovesWhatTheApplicationMadeHardToDelete) {
    LauncherSandbox sandbox;
    sandbox.pack_report_module(L"app.dll", {entry_with_text(L"read-only.txt", "r"),
                                            entry_with_text(L"sub\\hidden.txt", "h")});
    UserFiles user_files(sandbox);
    const std::wstring outside = sandbox.scratch() / L"outside";
    write_file(outside + L"\\precious.txt", "precious");
    const std::wstring go = sandbox.scratch() / L"go";
    RunRequest request = sandbox.request({L"wait-for=" + go});
    request.current_directory = user_files.current();
    request.stdout_file = sandbox.scratch() / L"report.txt";
    RunningProgram running = start_program(request);
    std::wstring target =
        widen(target_directory_of(report_value(wait_for_report(request.stdout_file), "module")));
    EXPECT_TRUE(directory_exists(target + L"\\sub"));
    EXPECT_TRUE(SetFileAttributesW((target + L"\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(SetFileAttributesW((target + L"\\sub\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(SetFileAttributesW((target + L"\\sub").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    if (running_under_wine())
        EXPECT_TRUE(point_link(target + L"\\sub\\link", outside + L"\\precious.txt"));
    else
        EXPECT_TRUE(point_link(target + L"\\sub\\link", outside));
    write_file(go, "");
    RunResult result = finish_program(running, request);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(0u, result.exit_status);
    EXPECT_FALSE(directory_exists(target));
    EXPECT_EQ("precious", read_file(outside + L"\\precious.txt"));
    user_files.expect_untouched(sandbox);
}
