// Environment access: what counts as not set, copies owned by the caller, values that
// reach a child process, and the 40-unit name buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "file_tree.h"
#include "paths/environment.h"
#include "test_driver.h"

namespace {
constexpr char TEST_VARIABLE[] = "ZORBLE_TEST_ENVIRONMENT";
constexpr char OTHER_VARIABLE[] = "ZORBLE_TEST_ENVIRONMENT_OTHER";
// 39 characters, the longest name the 40-unit buffer holds, and one more.
constexpr char LONGEST_NAME[] = "ZORBLE_TEST_NAME_OF_39_CHARACTERS_XXXXX";
constexpr char TOO_LONG_NAME[] = "ZORBLE_TEST_NAME_OF_40_CHARACTERS_XXXXXX";
constexpr wchar_t GUARD = L'#';
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

std::wstring wide(const char* ascii) {
    return widen(ascii);
}

// The whole environment block of this process, entries separated by NULs.
std::wstring environment_block() {
    wchar_t* block = GetEnvironmentStringsW();
    const wchar_t* end = block;
    while (*end != L'\0')
        end += wcslen(end) + 1;
    std::wstring text(block, static_cast<size_t>(end - block));
    FreeEnvironmentStringsW(block);
    return text;
}

bool block_has_entry(const std::wstring& entry) {
    std::wstring block = environment_block();
    std::wstring framed = L'\0' + block;
    return framed.find(L'\0' + entry + L'\0') != std::wstring::npos;
}

// The value as the system reads it, or "<unset>". The buffer is no larger than the
// launcher's: Wine 8 wraps its limit for buffers over 32,768 units.
std::wstring system_value(const char* name) {
    std::wstring value(ENVIRONMENT_VALUE_CAPACITY, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide(name).c_str(), value.data(),
                                           static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return L"<unset>";
    value.resize(length);
    return value;
}
}  // namespace

TEST(GetEnvironmentValue, EmptyAndAbsentReadAsNotSet) {
    struct Case { const char* label; const wchar_t* value; };
    const Case cases[] = {{"absent", nullptr}, {"empty", L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedVariable variable(wide(TEST_VARIABLE).c_str(), c.value);
        if (c.value != nullptr)  // the variable must really exist with no text
            ASSERT_TRUE(block_has_entry(wide(TEST_VARIABLE) + L"="));
        EXPECT_EQ(nullptr, get_environment_value(TEST_VARIABLE));
        EXPECT_EQ(nullptr, get_environment_value_wide(wide(TEST_VARIABLE).c_str()));
    }
}

// 32,766 units is the longest value the system stores and reads back whole (a longer
// one cannot be set on Windows; Wine 8 reads it back cut to 32,766 units), so "too long
// for the scratch" cannot be provoked and only the long end of the valid range is shown.
TEST(GetEnvironmentValue, ReadsTheLongestValueWhole) {
    std::wstring value(32766, L'v');
    value.front() = L'<';
    value.back() = L'>';
    ScopedVariable variable(wide(TEST_VARIABLE).c_str(), value.c_str());
    ASSERT_EQ(value, system_value(TEST_VARIABLE));
    wchar_t* copy = get_environment_value(TEST_VARIABLE);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(value, std::wstring(copy));
    free(copy);
}

TEST(GetEnvironmentValue, TwoReadsGiveSeparateEqualCopies) {
    ScopedVariable variable(wide(TEST_VARIABLE).c_str(), L"C:\\some value");
    wchar_t* first = get_environment_value(TEST_VARIABLE);
    wchar_t* second = get_environment_value(TEST_VARIABLE);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_STREQ(L"C:\\some value", first);
    EXPECT_STREQ(first, second);
    first[0] = L'X';  // the caller owns each copy; changing one leaves the other
    EXPECT_STREQ(L"C:\\some value", second);
    free(first);
    free(second);
}

TEST(SetEnvironmentValue, ReplacesTheValueForLaterReadsAndChildProcesses) {
    ScopedVariable restore_test(wide(TEST_VARIABLE).c_str(), nullptr);
    ScopedVariable restore_other(wide(OTHER_VARIABLE).c_str(), nullptr);
    set_environment_value(TEST_VARIABLE, L"first");
    set_environment_value(TEST_VARIABLE, L"caf\u00e9 \u20ac\\x");
    set_environment_value(OTHER_VARIABLE, L"deleted before the child starts");
    unset_environment_value(OTHER_VARIABLE);

    wchar_t* read = get_environment_value(TEST_VARIABLE);
    ASSERT_NE(nullptr, read);
    EXPECT_STREQ(L"caf\u00e9 \u20ac\\x", read);
    free(read);

    RunRequest request;
    request.program = test_program_directory() + L"fixtures\\env_echo_program.exe";
    request.arguments = {wide(TEST_VARIABLE), wide(OTHER_VARIABLE)};
    RunResult result = run_program(request);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0u, result.exit_status);
    EXPECT_EQ(std::string(TEST_VARIABLE) + "=caf\xC3\xA9 \xE2\x82\xAC\\x\n" + OTHER_VARIABLE +
                  " unset\n",
              result.standard_output);
}

TEST(UnsetEnvironmentValue, DeletesAVariableAndLeavesTheRestAlone) {
    ScopedVariable variable(wide(TEST_VARIABLE).c_str(), L"present");
    ScopedVariable absent(wide(OTHER_VARIABLE).c_str(), nullptr);
    std::wstring before = environment_block();
    unset_environment_value(OTHER_VARIABLE);  // not set: nothing changes
    EXPECT_EQ(before, environment_block());

    unset_environment_value(TEST_VARIABLE);
    EXPECT_EQ(L"<unset>", system_value(TEST_VARIABLE));
    EXPECT_FALSE(block_has_entry(wide(TEST_VARIABLE) + L"=present"));
}

TEST(WidenAsciiName, HoldsThirtyNineCharactersAndTheNul) {
    ASSERT_EQ(39u, strlen(LONGEST_NAME));
    wchar_t buffer[ENVIRONMENT_NAME_CAPACITY + 8];
    wmemset(buffer, GUARD, ENVIRONMENT_NAME_CAPACITY + 8);
    widen_ascii_name(buffer, LONGEST_NAME);
    EXPECT_EQ(wide(LONGEST_NAME), std::wstring(buffer));
    EXPECT_EQ(GUARD, buffer[ENVIRONMENT_NAME_CAPACITY]);  // guard unit past the capacity
}

TEST(EnvironmentName, ThirtyNineCharactersWorkInEveryOperation) {
    ScopedVariable restore(wide(LONGEST_NAME).c_str(), nullptr);
    set_environment_value(LONGEST_NAME, L"long name");
    EXPECT_EQ(L"long name", system_value(LONGEST_NAME));
    wchar_t* read = get_environment_value(LONGEST_NAME);
    ASSERT_NE(nullptr, read);
    EXPECT_STREQ(L"long name", read);
    free(read);
    unset_environment_value(LONGEST_NAME);
    EXPECT_EQ(L"<unset>", system_value(LONGEST_NAME));
}

TEST(EnvironmentNameDeathTest, FortyCharactersTakeTheAbnormalEnd) {
    ASSERT_EQ(40u, strlen(TOO_LONG_NAME));
    wchar_t buffer[ENVIRONMENT_NAME_CAPACITY + 8];
    EXPECT_EXIT(widen_ascii_name(buffer, TOO_LONG_NAME), ABNORMAL_END, "");
    EXPECT_EXIT(get_environment_value(TOO_LONG_NAME), ABNORMAL_END, "");
    EXPECT_EXIT(set_environment_value(TOO_LONG_NAME, L"x"), ABNORMAL_END, "");
    EXPECT_EXIT(unset_environment_value(TOO_LONG_NAME), ABNORMAL_END, "");
}
