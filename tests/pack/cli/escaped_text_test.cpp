// The printed form of names: control characters and stray bytes as \x{HH}, separators
// untouched, and text that reads back to exactly the name it came from.
#include "pack/cli/escaped_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "pack/files/utf16.h"

// The reading rule the README gives: each \x{HH} is the byte HH, every other character
// stands for itself.
static std::string read_back(const std::string& shown) {
    std::string text;
    for (size_t at = 0; at < shown.size();) {
        if (shown.compare(at, 3, "\\x{") == 0 && at + 6 <= shown.size() && shown[at + 5] == '}') {
            text.push_back(static_cast<char>(std::stoi(shown.substr(at + 3, 2), nullptr, 16)));
            at += 6;
        } else {
            text.push_back(shown[at++]);
        }
    }
    return text;
}

// True when shown is valid UTF-8 free of every character that is printed escaped.
static bool is_safe_to_print(const std::string& shown) {
    std::optional<std::u16string> units = utf16_from_utf8(shown);
    if (!units)
        return false;
    for (char16_t unit : *units)
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029)
            return false;
    return true;
}

TEST(EscapeForOutput, EscapesControlCharactersAndStrayBytesAndNothingElse) {
    struct Case { std::string text; std::string shown; };
    const Case cases[] = {
        {"", ""},
        {"main.dll", "main.dll"},
        {"data\\big.bin", "data\\big.bin"},
        {"lib\\x64\\x86.dll", "lib\\x64\\x86.dll"},              // separators before an x
        {"C:\\Users\\me\\", "C:\\Users\\me\\"},                 // a trailing backslash
        {"\xC3\xBC\\\xF0\x9F\x98\x80.txt", "\xC3\xBC\\\xF0\x9F\x98\x80.txt"},
        {"{braces} x{41}", "{braces} x{41}"},
        {"line\nbreak", "line\\x{0a}break"},
        {"\x1B[31mred\x1B[0m", "\\x{1b}[31mred\\x{1b}[0m"},
        {"tab\tcr\rbell\a", "tab\\x{09}cr\\x{0d}bell\\x{07}"},
        {std::string("nul\0end", 7), "nul\\x{00}end"},
        {"del\x7F", "del\\x{7f}"},
        {"csi\xC2\x9B" "2J", "csi\\x{c2}\\x{9b}2J"},                 // a C1 control, U+009B
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\x{e2}\\x{80}\\x{a8}ps\\x{e2}\\x{80}\\x{a9}"},
        {"bad\xFF", "bad\\x{ff}"},
        {"cut\xC3", "cut\\x{c3}"},
        {"\xED\xA0\x80", "\\x{ed}\\x{a0}\\x{80}"},                   // an unpaired surrogate's bytes
        {"\\x{41}", "\\x{5c}x{41}"},                                 // text that looks like an escape
        {"\\\\x{41}", "\\\\x{5c}x{41}"},
        {"\\\n", "\\\\x{0a}"},                                       // a backslash before an escape
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string shown = escape_for_output(c.text);
        EXPECT_EQ(c.shown, shown);
        EXPECT_EQ(c.text, read_back(shown));
    }
}

// Every string of up to four pieces over the pieces that matter: each prints safely and
// reads back to itself, so no two names print alike.
TEST(EscapeForOutput, EveryShortMixReadsBackToItself) {
    const std::vector<std::string> pieces = {"\\", "x", "{", "}", "4", "a", "\n", "\x1B", "\x7F",
                                             "\xC2\x85", "\xE2\x80\xA8", "\x80", "\xC3", "\xC3\xBC"};
    std::vector<std::string> texts = {""};
    size_t count = 0;
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts)
            for (const std::string& piece : pieces)
                longer.push_back(text + piece);
        texts = longer;
        for (const std::string& text : texts) {
            std::string shown = escape_for_output(text);
            ASSERT_TRUE(is_safe_to_print(shown)) << testing::PrintToString(text);
            ASSERT_EQ(text, read_back(shown)) << testing::PrintToString(text);
            ++count;
        }
    }
    EXPECT_GT(count, 40000u);
}
