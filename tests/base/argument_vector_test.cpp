// The launcher's own split of the command line against the shell's CommandLineToArgvW:
// a table of the awkward quoting cases, then seeded random lines over the units that
// matter (quotes, backslashes, spaces, tabs). ZORBLE_SPLIT_LINES raises the random count.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/argument_vector.h"

namespace {
constexpr unsigned RANDOM_SEED = 31;
constexpr int DEFAULT_RANDOM_LINES = 20000;
constexpr size_t LONGEST_RANDOM_LINE = 24;

using Vector = std::vector<std::wstring>;

// The vector, or one element "<null>" when none came back; the element after the last
// must be null in either block.
Vector copied(wchar_t** vector, int count) {
    if (vector == nullptr)
        return {L"<null>"};
    Vector arguments(vector, vector + count);
    if (vector[count] != nullptr)
        arguments.emplace_back(L"<no null element>");
    LocalFree(vector);
    return arguments;
}

Vector shell_split(const std::wstring& line) {
    int count = 0;
    wchar_t** vector = CommandLineToArgvW(line.c_str(), &count);
    return copied(vector, count);
}

Vector own_split(const std::wstring& line) {
    int count = -1;
    wchar_t** vector = split_command_line(line.c_str(), &count);
    return copied(vector, count);
}

std::wstring shown(const std::wstring& line) {
    std::wstring text;
    for (wchar_t unit : line)
        text += unit == L'\t' ? std::wstring(L"<tab>") : std::wstring(1, unit);
    return L"[" + text + L"]";
}

int random_line_count() {
    const char* text = std::getenv("ZORBLE_SPLIT_LINES");
    return text != nullptr ? std::atoi(text) : DEFAULT_RANDOM_LINES;
}
}  // namespace

// Each line with the vector expected from it; the shell must give the same, so the table
// also checks what this file says of the shell's rules.
TEST(SplitCommandLine, GivesTheShellsVectorForTheAwkwardCases) {
    const std::vector<std::pair<std::wstring, Vector>> cases = {
        {L"a b c", {L"a", L"b", L"c"}},
        {L"a  \t b\t\tc  ", {L"a", L"b", L"c"}},
        {L"a ", {L"a"}},
        {L"a \"\"", {L"a", L""}},
        {L"a \"\" \"\" b", {L"a", L"", L"", L"b"}},
        {L"a \"\"\"\"", {L"a", L"\""}},
        {L"a \"\"\"", {L"a", L"\""}},
        {L"a \"\"\"\"\"\"", {L"a", L"\"\""}},
        {L"a \"b\"\"c d\"", {L"a", L"b\"c", L"d"}},
        {L"a \"b\"\"\"c d\"", {L"a", L"b\"c d"}},
        {L"a \"b c\"d e", {L"a", L"b cd", L"e"}},
        {L"a b\"c d\"e", {L"a", L"bc de"}},
        {L"a \"b c", {L"a", L"b c"}},
        {L"a \\\"b", {L"a", L"\"b"}},
        {L"a \\\\\"b c\"", {L"a", L"\\b c"}},
        {L"a \\\\\\\"b", {L"a", L"\\\"b"}},
        {L"a \\\\\\\\\"b c\"", {L"a", L"\\\\b c"}},
        {L"a b\\c\\\\d\\", {L"a", L"b\\c\\\\d\\"}},
        {L"a \"b\\\\\" c", {L"a", L"b\\", L"c"}},
        {L"a \"b\\\" c\"", {L"a", L"b\" c"}},
        {L"a \\\"\"b c\"", {L"a", L"\"b c"}},
        {L"a \"\\\"\"\" b", {L"a", L"\"\"", L"b"}},
        {L"a \t\"b\tc\"\t", {L"a", L"b\tc"}},
        {L"a \"\t\"", {L"a", L"\t"}},
        {L"\"C:\\Program Files\\app.exe\" x", {L"C:\\Program Files\\app.exe", L"x"}},
        {L"\"C:\\dir\\\"x y", {L"C:\\dir\\", L"x", L"y"}},
        {L"\"a b\"c d", {L"a b", L"c", L"d"}},
        {L"\"a\"\"b\" c", {L"a", L"b", L"c"}},
        {L"\"a b", {L"a b"}},
        {L"\"\" b", {L"", L"b"}},
        {L"\"\"", {L""}},
        {L"\"", {L""}},
        {L" a b", {L"", L"a", L"b"}},
        {L"\ta b", {L"", L"a", L"b"}},
        {L"a\\\"b c", {L"a\\\"b", L"c"}},
        {L"a\\b\\\\ c", {L"a\\b\\\\", L"c"}},
        {L"app.exe", {L"app.exe"}},
        {L"app.exe   ", {L"app.exe"}},
        {L"a \xe9t\xe9 \x65e5\x672c", {L"a", L"\xe9t\xe9", L"\x65e5\x672c"}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(expected, shell_split(line)) << "the shell, for " << shown(line);
        EXPECT_EQ(shell_split(line), own_split(line)) << "for " << shown(line);
    }
}

// An empty line names the module itself.
TEST(SplitCommandLine, GivesTheModuleNameForAnEmptyLine) {
    wchar_t module[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ((Vector{module}), shell_split(L""));
    EXPECT_EQ((Vector{module}), own_split(L""));
}

TEST(SplitCommandLine, GivesTheShellsVectorForRandomLines) {
    const std::wstring units = L"\"\"\"\\\\  \tab";
    std::mt19937 random(RANDOM_SEED);
    std::uniform_int_distribution<size_t> pick(0, units.size() - 1);
    std::uniform_int_distribution<size_t> length_of(1, LONGEST_RANDOM_LINE);
    int lines = random_line_count();
    int differing = 0;
    for (int index = 0; index < lines && differing < 10; ++index) {
        std::wstring line;
        for (size_t size = length_of(random); line.size() < size;)
            line += units[pick(random)];
        Vector expected = shell_split(line);
        Vector got = own_split(line);
        if (got != expected) {
            ++differing;
            ADD_FAILURE() << "line " << index << ": " << shown(line);
        }
    }
    EXPECT_EQ(0, differing) << "of " << lines << " lines, seed " << RANDOM_SEED;
}
