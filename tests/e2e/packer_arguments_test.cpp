// The Windows packer started as a user starts it, with an argument that holds an unpaired
// surrogate (which no Linux shell can pass): refused in one line, as the native packer
// refuses bytes that are no UTF-8, and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_driver.h"

TEST(PackerArguments, AnUnpairedSurrogateInAnyArgumentIsRefusedInOneLine) {
    const std::wstring packer = test_program_directory() + L"zorble-pack.exe";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(packer.c_str()));
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH + 1, temp));
    const std::wstring output = std::wstring(temp) + L"zorble-surrogate-out.exe";
    const std::wstring lone = std::wstring(1, static_cast<wchar_t>(0xD800));
    const std::wstring lone_low = std::wstring(1, static_cast<wchar_t>(0xDC00));
    struct Case {
        const char* label;
        std::wstring option;
        std::wstring value;
        std::string shown;  // the argument as the error line shows it
    };
    const Case cases[] = {
        {"--target-dir", L"--target-dir", L"{TEMP}\\app" + lone,
         "{TEMP}\\app\\x{ed}\\x{a0}\\x{80}"},
        {"--version-string", L"--version-string", L"CompanyName=" + lone_low,
         "CompanyName=\\x{ed}\\x{b0}\\x{80}"},
        {"-o", L"-o", std::wstring(temp) + L"out" + lone + L".exe", "out\\x{ed}\\x{a0}\\x{80}.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunRequest request;
        request.program = packer;
        request.arguments = {L"pack", std::wstring(temp), L"--main", L"main.dll", L"-o", output,
                             c.option, c.value};
        RunResult run = run_program(request);
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(1u, run.exit_status);
        EXPECT_EQ("", run.standard_output);
        std::string expected_end = c.shown + "' is not valid Unicode text\r\n";
        EXPECT_EQ(0u, run.standard_error.rfind("zorble-pack: the argument '", 0)) << run.standard_error;
        ASSERT_GE(run.standard_error.size(), expected_end.size()) << run.standard_error;
        EXPECT_EQ(expected_end, run.standard_error.substr(run.standard_error.size() -
                                                          expected_end.size()));
        EXPECT_EQ(1u, static_cast<size_t>(std::count(run.standard_error.begin(),
                                                     run.standard_error.end(), '\n')));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(output.c_str()));
    }
}
