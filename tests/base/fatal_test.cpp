// The fatal reports end to end: exact bytes on redirected streams and the exit status.
#include <gtest/gtest.h>

#include <string>

#include <cstring>

#include "base/fatal.h"
#include "file_tree.h"
#include "test_driver.h"

namespace {
constexpr DWORD ABNORMAL_END_STATUS = 0xC0000409;

std::wstring probe_path() {
    return test_program_directory() + L"fixtures\\probe_program.exe";
}

RunResult run_probe(std::vector<std::wstring> arguments) {
    RunRequest request;
    request.program = probe_path();
    request.arguments = std::move(arguments);
    return run_program(request);
}

}  // namespace

TEST(FatalMessage, WritesTheLineWithCrLfToStandardOutputAndExitsWithTwo) {
    RunResult result = run_probe({L"message"});
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ("Error, couldn't find attached data header.\r\n", result.standard_output);
    EXPECT_EQ("", result.standard_error);
}

TEST(FatalWithErrorCode, WritesCodeAndSystemTextToStandardError) {
    struct Case { const wchar_t* code_text; DWORD code; const char* printed; };
    const Case cases[] = {
        {L"126", 126, "126"},
        {L"0x80070005", 0x80070005, "-2147024891"},  // top bit set: printed negative
        {L"0x2000FFFF", 0x2000FFFF, "536936447"},     // no system text for it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        RunResult result = run_probe({L"code", c.code_text});
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ("", result.standard_output);
        EXPECT_EQ("Error, load DLL. ([Error " + std::string(c.printed) + "] " +
                      system_error_text(c.code) + ")\r\n",
                  result.standard_error);
    }
}

TEST(PrintSystemError, ReturnsAfterTheLine) {
    RunResult result = run_probe({L"print-code", L"2"});
    EXPECT_EQ(0u, result.exit_status);
    EXPECT_EQ("Error, couldn't launch child ([Error 2] " + system_error_text(2) + ")\r\n",
              result.standard_error);
}

TEST(FatalOpenForWriting, NamesTheEntryPathOnStandardError) {
    RunResult result = run_probe({L"open", L"C:\\t\\unwritable.dll"});
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ("Error, failed to open 'C:\\t\\unwritable.dll' for writing.\r\n",
              result.standard_error);
}

// A cleanup set for the fatal reports runs before the line, once, with the report's code
// (0 for a bare message); the line and the status stay what they are without one.
TEST(FatalReportCleanup, RunsFirstWithTheReportsCode) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::string output;
        std::string error;
    };
    const Case cases[] = {
        {{L"with-cleanup", L"message"}, "cleanup 0\r\nError, couldn't find attached data header.\r\n", ""},
        {{L"with-cleanup", L"code", L"112"}, "cleanup 112\r\n",
         "Error, load DLL. ([Error 112] " + system_error_text(112) + ")\r\n"},
        {{L"with-cleanup", L"open", L"C:\\t\\full.dll", L"39"}, "cleanup 39\r\n",
         "Error, failed to open 'C:\\t\\full.dll' for writing.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RunResult result = run_probe(c.arguments);
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ(c.output, result.standard_output);
        EXPECT_EQ(c.error, result.standard_error);
    }
}

TEST(FatalSpecExpansion, LineIsCompleteInAFileBeforeTheAbnormalEnd) {
    ScratchDirectory scratch;
    RunRequest request;
    request.program = probe_path();
    request.arguments = {L"spec", L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"};
    request.stderr_file = scratch / L"stderr.txt";
    RunResult result = run_program(request);
    EXPECT_EQ(ABNORMAL_END_STATUS, result.exit_status);
    EXPECT_EQ("Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n",
              read_file(scratch / L"stderr.txt"));
}

// The probe registers an atexit handler that writes to standard error: it must not run.
// Wine's end of an unhandled fail-fast still flushes msvcrt's buffered streams (Windows
// does not), so the probe's buffered standard output is not examined here.
TEST(EndAbnormally, EndsWithFailFastStatusWithoutExitProcessing) {
    RunResult result = run_probe({L"abnormal"});
    EXPECT_EQ(ABNORMAL_END_STATUS, result.exit_status);
    EXPECT_EQ("", result.standard_error);
}

TEST(FatalMessage, WithoutStandardHandlesOnlyTheStatusTells) {
    RunRequest request;
    request.program = probe_path();
    request.arguments = {L"message"};
    request.no_standard_handles = true;
    EXPECT_EQ(2u, run_program(request).exit_status);
}

TEST(StripLineEnds, RemovesEveryLineEndAtTheEndOnly) {
    struct Case { const char* text; const char* stripped; };
    const Case cases[] = {
        {"Module not found.\r\n", "Module not found."},
        {"\r\n\r\n", ""},  // a text made only of line ends
        {"a\r\nb\n\r\r", "a\r\nb"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[32] = {};
        strcpy(buffer, c.text);
        DWORD length = strip_line_ends(buffer, static_cast<DWORD>(strlen(buffer)));
        EXPECT_STREQ(c.stripped, buffer);
        EXPECT_EQ(strlen(c.stripped), length);
    }
}
