// The packer run as a user runs it: a process with its own streams and exit status.
#include "tests/pack/support/tool_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "tests/pack/support/temp_dir.h"

namespace fs = std::filesystem;

// Runs the packer through the shell with its streams sent to files, and checks the error text of a
// failed run. run_tool and run_tool_bounded differ in the limiting prefix they hand to
// run_command, which waits for the process, reads both files back with this helper and removes
// them.
static std::string read_text(const fs::path& path) {
    std::vector<unsigned char> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

fs::path built_packer() {
    return ZORBLE_PACK_TOOL;
}

static ToolRun run_command(const fs::path& work, const std::string& prefix,
                           const std::string& arguments) {
    std::string command = prefix + " " + arguments + " >" + (work / "stdout.txt").string() + " 2>" +
                          (work / "stderr.txt").string() + " </dev/null";
    int raw = std::system(command.c_str());
    // std::system gives a wait status, from which WEXITSTATUS may be taken when WIFEXITED holds;
    // otherwise the run is reported as -1.
    ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(work / "stdout.txt"),
                read_text(work / "stderr.txt")};
    fs::remove(work / "stdout.txt");
    fs::remove(work / "stderr.txt");
    return run;
}

ToolRun run_tool(const fs::path& work, const std::string& arguments, const fs::path& tool) {
    return run_command(work, "timeout 60 " + tool.string(), arguments);
}

ToolRun run_tool_bounded(const fs::path& work, const std::string& arguments,
                         unsigned long long memory_bytes, int seconds) {
    // timeout stands outside prlimit, so the address-space limit falls on the packer and not on
    // timeout itself.
    return run_command(work,
                       "timeout " + std::to_string(seconds) + " prlimit --as=" +
                           std::to_string(memory_bytes) + " " + built_packer().string(),
                       arguments);
}

void expect_one_error_line_after_output(const ToolRun& run, const std::string& message) {
    EXPECT_EQ(1, run.status);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(0u, run.err.rfind("zorble-pack: ", 0)) << run.err;
    // The first newline must be the last character, which proves a single line: "zorble-pack: x"
    // and its newline are 15 characters, with the newline at 14.
    EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << run.err;
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end() - 1, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    })) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(message)) << run.err;
}

void expect_one_error_line(const ToolRun& run, const std::string& message) {
    EXPECT_EQ("", run.out);
    expect_one_error_line_after_output(run, message);
}
