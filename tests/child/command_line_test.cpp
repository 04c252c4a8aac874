// The child's command line: the written form of each argument, the capacity of
// command_line, and the round trip through both parsers a child may use.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/argument_vector.h"
#include "base/launcher_state.h"
#include "child/command_line.h"
#include "file_tree.h"
#include "test_driver.h"

namespace {
// Checks command lines from three sides: against expected text written by hand, against
// CommandLineToArgvW in this process, and against a child process that prints its arguments back.
// A vector goes through pointers_to and build, and the resulting line through split_with_shell or
// run_echo, whose answer must equal the vector that went in. Other tests fill the shared
// launcher_state.command_line and so set its first unit to NUL before calling
// build_child_command_line. Length tests derive their sizes from LONGEST_COMMAND_LINE and thus
// follow the capacity.
constexpr wchar_t GUARD = L'#';
constexpr size_t BUFFER_UNITS = 128;
// The capacity counts the terminating NUL, so the text itself is at most one unit shorter.
constexpr size_t LONGEST_COMMAND_LINE = CHILD_COMMAND_LINE_CAPACITY - 1;
// ExitedWithCode takes an int. The status has its top bit set, so the cast makes it negative but
// keeps its 32 bits.
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

// The pointers borrow the strings' own buffers: the argument must outlive the result and stay
// unchanged. A temporary passed here would leave them dangling.
std::vector<const wchar_t*> pointers_to(const std::vector<std::wstring>& arguments) {
    std::vector<const wchar_t*> vector;
    for (const std::wstring& argument : arguments)
        vector.push_back(argument.c_str());
    return vector;
}

// Built into a buffer of the child's full capacity, which starts out empty.
std::wstring build(const std::vector<std::wstring>& arguments) {
    std::vector<wchar_t> line(COMMAND_LINE_CAPACITY, L'\0');
    std::vector<const wchar_t*> vector = pointers_to(arguments);
    build_command_line_into(line.data(), static_cast<int>(vector.size()), vector.data(),
                            COMMAND_LINE_CAPACITY);
    // The conversion copies up to the first NUL, so the result outlives the buffer.
    return line.data();
}

// Gives the system's own reading of a line. A failed call yields an empty vector, which differs
// from any vector with an argument 0, so the caller's comparison fails.
std::vector<std::wstring> split_with_shell(const std::wstring& line) {
    int count = 0;
    wchar_t** vector = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (vector == nullptr)
        return arguments;
    for (int index = 0; index < count; ++index)
        arguments.emplace_back(vector[index]);
    // The pointer array and the strings lie in one block, so a single call frees both, and only
    // after the strings are copied.
    LocalFree(vector);
    return arguments;
}

// The directory has to end in a backslash, since nothing is put between it and the relative path.
std::wstring echo_program_path() {
    return test_program_directory() + L"fixtures\\argv_echo_program.exe";
}

// Each argument as the echo program wrote it: UTF-8, ended by a NUL byte.
std::vector<std::string> split_echo(const std::string& output) {
    std::vector<std::string> arguments;
    size_t start = 0;
    // An empty argument shows as two NULs in a row: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
    // After each find, start stands one past the last NUL.
    for (size_t end = output.find('\0'); end != std::string::npos;
         end = output.find('\0', start)) {
        arguments.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    // Output that doesn't end in a NUL is kept under a marker, so that a cut-off last argument
    // fails the comparison and is visible in the message.
    if (start != output.size())
        arguments.push_back("<unterminated> " + output.substr(start));
    return arguments;
}

std::vector<std::string> utf8_of(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> result;
    for (const std::wstring& argument : arguments)
        result.push_back(narrow(argument));
    return result;
}

// What the echo program's run-time library made of exactly this command line.
std::vector<std::string> run_echo(const std::wstring& program, const std::wstring& line) {
    RunRequest request;
    request.program = program;
    request.raw_command_line = line;
    RunResult result = run_program(request);
    // EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that returns
    // a value. After a failure the output is still split and compared.
    EXPECT_TRUE(result.started);
    EXPECT_EQ(0u, result.exit_status);
    return split_echo(result.standard_output);
}

std::wstring repeated(wchar_t unit, size_t count) {
    // The parentheses matter: braces would select the initializer-list constructor instead of
    // count and unit.
    return std::wstring(count, unit);
}

// Argument vectors after argument 0 that stress every rule of the quoting.
const std::vector<std::vector<std::wstring>>& awkward_vectors() {
    // Built once and returned by reference. The empty vector covers a line of argument 0 alone;
    // the line feeds, vertical tabs and Unicode spaces are characters at which neither parser may
    // split.
    static const std::vector<std::vector<std::wstring>> vectors = {
        {},
        {L""},
        {L"", L"", L""},
        {L" ", L"  ", L"\t", L"a b", L" leading", L"trailing ", L"tab\there"},
        {L"\"", L"\"\"", L"a\"b\"c", L"\"quoted\"", L"\" \""},
        {L"\\", L"\\\\", L"a\\", L"a\\\\\\", L"a b\\", L"a b\\\\\\", L"\\\\server\\share\\"},
        {L"\\\"", L"\\\\\"", L"a\\\\\\\"b", L"x\\\"y\\\\\"z", L"C:\\Program Files\\\""},
        {L"line\nfeed", L"vertical\vtab", L"carriage\rreturn", L"\r", L"\n", L"\v", L"a\r\nb"},
        {L"caf\u00e9", L"\u65e5\u672c\u8a9e", L"smile \U0001F600", L"\u03a9\"\u03a9\\",
         L"\u00a0no-break\u3000ideographic"},
        {L"x", L"", L"a b", L"c\"d", L"e\\"},
    };
    return vectors;
}

// Both parsers read the first token by simpler rules, in which a backslash doesn't escape a quote.
// The awkward texts therefore have to start at index 1, behind a plain path.
std::vector<std::wstring> with_argument0(const std::wstring& argument0,
                                         const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> vector = {argument0};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return vector;
}
}  // namespace

TEST(BuildCommandLineInto, WritesEachArgumentInItsQuotedForm) {
    struct Case { const wchar_t* argument; const wchar_t* written; };
    // Quotes are expected around an argument that is empty or holds a blank, tab, line feed,
    // vertical tab or quote. Backslashes double only before a quote, the closing one included: a
    // blank and two backslashes end in four, while two backslashes alone stay two.
    const Case cases[] = {
        {L"abc", L"abc"},
        {L"D:\\dir\\", L"D:\\dir\\"},           // no quoting character: backslash stays single
        {L"a b", L"\"a b\""},
        {L"", L"\"\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},          // one backslash before a quote gives three
        {L"D:\\my dir\\", L"\"D:\\my dir\\\\\""},  // the trailing backslash is doubled
        {L"a\\\\b c", L"\"a\\\\b c\""},          // backslashes before a letter stay as they are
        {L"\"", L"\"\\\"\""},
        {L"\t", L"\"\t\""},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"a\rb", L"a\rb"},                      // carriage return is not a quoting character
        {L"\\\\", L"\\\\"},
        {L"\\\\ ", L"\"\\\\ \""},
        {L" \\\\", L"\" \\\\\\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "argument [" << c.argument << "]");
        wchar_t buffer[BUFFER_UNITS];
        // With every unit set to the guard, a write past the capacity shows. The first unit then
        // becomes NUL, so the builder starts from an empty line.
        wmemset(buffer, GUARD, BUFFER_UNITS);
        buffer[0] = L'\0';
        // The tight size catches a builder that refuses too early as well as one that overruns: "a
        // b" in quotes has 5 units, so the capacity is 6 and buffer[6] must keep the guard.
        size_t capacity = wcslen(c.written) + 1;  // exactly what the result needs
        build_command_line_into(buffer, 1, &c.argument, capacity);
        EXPECT_STREQ(c.written, buffer);
        EXPECT_EQ(GUARD, buffer[capacity]);  // guard unit past the capacity
    }
}

TEST(BuildCommandLineInto, SeparatesArgumentsByOneBlankOnly) {
    struct Case { std::vector<std::wstring> arguments; const wchar_t* written; };
    // No blank comes before the first argument or after the last. Empty arguments stay visible as
    // a pair of quotes, and argument 0 is quoted like the others.
    const Case cases[] = {
        {{}, L""},
        {{L"C:\\app\\launcher.exe"}, L"C:\\app\\launcher.exe"},
        {{L"C:\\app\\launcher.exe", L"x", L"", L"a b", L"c\"d", L"e\\"},
         L"C:\\app\\launcher.exe x \"\" \"a b\" \"c\\\"d\" e\\"},
        {{L"C:\\Program Files\\app\\launcher.exe", L"x"},
         L"\"C:\\Program Files\\app\\launcher.exe\" x"},
        {{L"", L""}, L"\"\" \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected [" << c.written << "]");
        EXPECT_EQ(c.written, build(c.arguments));
    }
}

// Lengths around the boundary for plain text, quotes, doubled trailing backslashes and
// the separator, so that each kind of unit is once the last one that fits.
struct BoundaryCase {
    const char* name;
    std::vector<std::wstring> arguments;  // written as exactly LONGEST_COMMAND_LINE units
    std::vector<std::wstring> one_more;   // written as one unit more
};

std::vector<BoundaryCase> boundary_cases() {
    const size_t longest = LONGEST_COMMAND_LINE;
    // Quotes and a doubled run add an even count: the text in front sets the parity.
    const std::wstring quoted_text = longest % 2 == 0 ? L"a bb" : L"a b";
    // What remains after the two enclosing quotes and the text is halved, as each backslash is
    // written twice. With 32,766 units the text is "a bb" and the run (32,766 - 2 - 4) / 2 =
    // 16,380 backslashes, written as 32,760.
    const std::wstring backslashes = repeated(L'\\', (longest - 2 - quoted_text.size()) / 2);
    // One unit is set aside for the blank between the two: 16,382 + 1 + 16,383 = 32,766.
    const size_t first = (longest - 1) / 2;
    const size_t second = longest - 1 - first;
    return {
        {"plain", {repeated(L'a', longest)}, {repeated(L'a', longest + 1)}},
        {"closing quote", {L" " + repeated(L'a', longest - 3)},
         {L" " + repeated(L'a', longest - 2)}},
        {"doubled backslash", {quoted_text + backslashes}, {quoted_text + L"b" + backslashes}},
        {"separator", {repeated(L'a', first), repeated(L'b', second)},
         {repeated(L'a', first), repeated(L'b', second + 1)}},
    };
}

TEST(BuildChildCommandLine, FillsCommandLineToItsLastCharacter) {
    for (const BoundaryCase& c : boundary_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<const wchar_t*> vector = pointers_to(c.arguments);
        launcher_state.command_line[0] = L'\0';
        build_child_command_line(static_cast<int>(vector.size()), vector.data());
        EXPECT_EQ(LONGEST_COMMAND_LINE, wcslen(launcher_state.command_line));
        // The right length could still hide wrong text, so the content is compared with a line
        // built in a separate buffer.
        EXPECT_EQ(build(c.arguments), launcher_state.command_line);
    }
}

TEST(BuildChildCommandLineDeathTest, EndsAbnormallyOneCharacterPastTheCapacity) {
    for (const BoundaryCase& c : boundary_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<const wchar_t*> vector = pointers_to(c.one_more);
        launcher_state.command_line[0] = L'\0';
        // The statement runs in a process of its own, so this one survives the abnormal end. On
        // Windows that process repeats the test up to this point, so the cases must come in the
        // same order on every run. The empty pattern accepts any error output.
        EXPECT_EXIT(build_child_command_line(static_cast<int>(vector.size()), vector.data()),
                    ABNORMAL_END, "");
    }
}

TEST(BuildCommandLineInto, ShellSplitsItBackIntoTheSameVector) {
    const std::wstring argument0 = echo_program_path();
    for (const std::vector<std::wstring>& arguments : awkward_vectors()) {
        std::vector<std::wstring> vector = with_argument0(argument0, arguments);
        std::wstring line = build(vector);
        SCOPED_TRACE(testing::Message() << "line [" << line << "]");
        // Comparing whole vectors also catches a wrong number of arguments, such as one split in
        // two or an empty one lost.
        EXPECT_EQ(vector, split_with_shell(line));
    }
}

// The run-time library has a parser separate from the shell's, and the two need not agree on every
// line, so the same vectors pass through both.
TEST(BuildCommandLineInto, ChildRunTimeLibraryParsesTheSameVector) {
    const std::wstring program = echo_program_path();
    for (const std::vector<std::wstring>& arguments : awkward_vectors()) {
        std::vector<std::wstring> vector = with_argument0(program, arguments);
        std::wstring line = build(vector);
        SCOPED_TRACE(testing::Message() << "line [" << line << "]");
        EXPECT_EQ(utf8_of(vector), run_echo(program, line));
    }
}

// The child's argument 0 is the full module path; with a blank in it, it is quoted.
TEST(BuildCommandLineInto, ProgramPathWithBlanksReachesTheChildWhole) {
    ScratchDirectory scratch;
    const std::wstring directory = scratch / L"dir with blanks";
    // Every later step needs the directory and the copy, so a failure here ends the test.
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    const std::wstring program = directory + L"\\argv echo.exe";
    ASSERT_TRUE(CopyFileW(echo_program_path().c_str(), program.c_str(), TRUE));
    std::vector<std::wstring> vector = with_argument0(program, {L"x", L"", L"a b", L"e\\"});
    std::wstring line = build(vector);
    // Makes sure that the two round trips below really exercise a quoted argument 0.
    EXPECT_EQ(L'"', line[0]);
    EXPECT_EQ(vector, split_with_shell(line));
    EXPECT_EQ(utf8_of(vector), run_echo(program, line));
}

// The longest line that build_child_command_line accepts must reach the child whole:
// CreateProcessW's own limit is one unit below command_line's capacity.
TEST(BuildChildCommandLine, LongestLineReachesTheChildWhole) {
    const std::wstring program = echo_program_path();
    // Path, one blank and the run of letters add up to LONGEST_COMMAND_LINE. This holds only for a
    // path written without quotes, which would add two units.
    std::vector<std::wstring> vector = {program,
                                        repeated(L'a', LONGEST_COMMAND_LINE - program.size() - 1)};
    std::vector<const wchar_t*> pointers = pointers_to(vector);
    launcher_state.command_line[0] = L'\0';
    build_child_command_line(static_cast<int>(pointers.size()), pointers.data());
    ASSERT_EQ(LONGEST_COMMAND_LINE, wcslen(launcher_state.command_line));
    EXPECT_EQ(utf8_of(vector), run_echo(program, launcher_state.command_line));
}

// Argument 0 ends where the system ends it: CommandLineToArgvW's argument 0 is the token
// without its quotes.
TEST(Argument0Length, EndsWhereTheSystemEndsArgumentZero) {
    struct Case { const wchar_t* line; size_t length; };
    // A line that starts with a quote ends argument 0 just after the next quote, whatever follows:
    // the 15 units of the path and two quotes give 17. Otherwise it ends at the first blank or tab
    // and a quote is an ordinary unit, so a"b counts 3. An unclosed quote runs to the end of the
    // line.
    const Case cases[] = {
        {L"", 0},
        {L"tool", 4},
        {L"tool a b", 4},
        {L"tool\ta", 4},
        {L" tool", 0},
        {L"\"C:\\a b\\tool.exe\" x", 17},
        {L"\"C:\\a b\\tool.exe\"x y", 17},
        {L"\"\" x", 2},
        {L"\"unclosed path", 14},
        {L"a\"b c\" d", 3},
        {L"C:\\dir\\tool.exe\"", 16},
        {L"caf\u00e9\u65e5 x", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line [" << c.line << "]");
        EXPECT_EQ(c.length, argument0_length(c.line));
        if (c.line[0] == L'\0' || c.line[0] == L' ')
            continue;  // the shell gives the program's own path for an empty argument 0
        std::wstring token(c.line, c.length);
        // Two units go when the token also ends in a quote, one when it is unclosed. The size
        // check keeps a lone quote from counting as both opening and closing.
        if (token[0] == L'"')
            token = token.substr(1, token.size() - (token.back() == L'"' && token.size() > 1 ? 2 : 1));
        EXPECT_EQ(token, split_with_shell(c.line).at(0));
    }
}

TEST(BuildProgramCommandLineInto, QuotesThePathAndKeepsTheRestUnitForUnit) {
    struct Case { const wchar_t* user_line; const wchar_t* expected; };
    // Only argument 0 is replaced; the rest is neither parsed nor tidied. Text directly after a
    // closing quote gets no blank, and a line with leading blanks has an empty argument 0, so all
    // of it is kept.
    const Case cases[] = {
        {L"tool", L"\"C:\\t\\p.exe\""},
        {L"tool ", L"\"C:\\t\\p.exe\" "},
        {L"tool -echo \"a\"\"b\" -echo x\"y z\"w -ver",
         L"\"C:\\t\\p.exe\" -echo \"a\"\"b\" -echo x\"y z\"w -ver"},
        {L"\"D:\\my apps\\tool.exe\"\t\"\" a\\\\\"b  ", L"\"C:\\t\\p.exe\"\t\"\" a\\\\\"b  "},
        {L"\"D:\\tool.exe\"rest", L"\"C:\\t\\p.exe\"rest"},
        {L"  leading", L"\"C:\\t\\p.exe\"  leading"},
        {L"t \u00e9\U0001F600", L"\"C:\\t\\p.exe\" \u00e9\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line [" << c.user_line << "]");
        wchar_t buffer[BUFFER_UNITS];
        // Unlike in the tests of build_command_line_into, no NUL is put in front: this function
        // has to start the line itself.
        wmemset(buffer, GUARD, BUFFER_UNITS);
        ASSERT_TRUE(build_program_command_line_into(buffer, L"C:\\t\\p.exe", c.user_line,
                                                    BUFFER_UNITS - 1));
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ(GUARD, buffer[BUFFER_UNITS - 1]);
    }
}

// "p" in quotes and the rest: exactly the capacity with the NUL, and one unit more.
TEST(BuildProgramCommandLineInto, FillsTheCapacityAndRefusesOneUnitMore) {
    for (size_t capacity : {size_t{3}, size_t{4}, size_t{10}, size_t{40}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        std::wstring path = capacity >= 4 ? L"p" : L"";
        // Two quotes and the NUL take 3 units, so capacity 3 leaves room for an empty path only.
        // Capacity 10 leaves 10 - 3 - 1 = 6 units: a blank and five letters.
        size_t rest_units = capacity - 3 - path.size();
        // The zero case is kept apart because rest_units - 1 would wrap around to a huge size_t.
        std::wstring rest = rest_units == 0 ? L"" : L" " + std::wstring(rest_units - 1, L'r');
        std::wstring one_more = rest.empty() ? L" " : rest + L"r";
        std::vector<wchar_t> buffer(capacity + 1, GUARD);
        ASSERT_TRUE(build_program_command_line_into(buffer.data(), path.c_str(),
                                                    (L"t" + rest).c_str(), capacity));
        EXPECT_EQ(L"\"" + path + L"\"" + rest, std::wstring(buffer.data()));
        EXPECT_EQ(GUARD, buffer[capacity]);
        // Refilled so that text left by the successful call can't pass for output of the refused
        // one.
        std::fill(buffer.begin(), buffer.end(), GUARD);
        EXPECT_FALSE(build_program_command_line_into(buffer.data(), path.c_str(),
                                                     (L"t" + one_more).c_str(), capacity));
        EXPECT_EQ(L'\0', buffer[0]);
        EXPECT_EQ(GUARD, buffer[1]) << "nothing written past the empty line";
        // This time the path is the unit too long, so its length must count towards the capacity
        // as well.
        EXPECT_FALSE(build_program_command_line_into(buffer.data(), (path + L"p").c_str(),
                                                     (L"t" + rest).c_str(), capacity));
    }
    // A capacity of 2 can't hold even the two quotes and the NUL. The third unit serves as the
    // guard.
    wchar_t small[3] = {GUARD, GUARD, GUARD};
    EXPECT_FALSE(build_program_command_line_into(small, L"p", L"t", 2));
    EXPECT_EQ(GUARD, small[2]);
}

// The longest line CreateProcessW takes reaches the program whole: 32,766 units.
TEST(BuildProgramCommandLine, LongestLineReachesTheProgramWhole) {
    const std::wstring program = echo_program_path();
    // The path is always quoted here, so 3 units go to the two quotes and the blank that starts
    // the rest.
    std::wstring rest = L" " + repeated(L'a', LONGEST_COMMAND_LINE - program.size() - 3);
    ASSERT_TRUE(build_program_command_line(program.c_str(), (L"x" + rest).c_str()));
    ASSERT_EQ(LONGEST_COMMAND_LINE, wcslen(launcher_state.command_line));
    // The leading blank is only the separator and not part of argument 1.
    std::vector<std::wstring> vector = {program, rest.substr(1)};
    EXPECT_EQ(utf8_of(vector), run_echo(program, launcher_state.command_line));
    // One unit more is reported by the return value, whereas build_child_command_line ends the
    // process.
    EXPECT_FALSE(build_program_command_line(program.c_str(), (L"x" + rest + L"a").c_str()));
}
