// Runs the built zorble-pack as a process and checks the one-line error every user error
// gives.
#pragma once

#include <filesystem>
#include <string>

struct ToolRun {
    int status;  // the exit status, -1 when the process did not exit by itself
    std::string out;
    std::string err;
};

// The zorble-pack that this build made.
std::filesystem::path built_packer();

// Runs tool with arguments (paths without blanks or quotes; values quoted by the caller),
// standard input empty, its output captured through files in work. A run that blocks ends
// after 60 seconds with the status of timeout instead of stopping the suite.
ToolRun run_tool(const std::filesystem::path& work, const std::string& arguments,
                 const std::filesystem::path& tool = built_packer());

// The same run with its address space limited to memory_bytes (prlimit --as) and its time
// to seconds: an allocation sized by damaged input fails instead of taking the machine,
// a loop ends with timeout's status 124.
ToolRun run_tool_bounded(const std::filesystem::path& work, const std::string& arguments,
                         unsigned long long memory_bytes, int seconds);

// A failed run as every user error must look: status 1, nothing on stdout, one line on
// stderr that starts with the program's name, holds message and no control character.
void expect_one_error_line(const ToolRun& run, const std::string& message);

// The same line on stderr, with whatever the command printed on stdout before it failed.
void expect_one_error_line_after_output(const ToolRun& run, const std::string& message);
