// The progress display's decisions and texts, from tables.
#include "launcher/progress_text.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

TEST(ChooseProgressDisplay, ShowsTheViewOfTheImageUnlessSomethingTurnsItOff) {
    struct Case {
        const char* what;
        // In order: display turned off by the option, the variable's text or null, the total in
        // bytes, windowed image, stderr is a console.
        ProgressConditions conditions;
        ProgressDisplayKind expected;
    };
    // Only the exact text "0" turns the display off; "1" and "00" leave the choice to the image.
    // The rows that expect NONE because of the option, the variable or a zero total have
    // conditions that would otherwise show something.
    const Case cases[] = {
        {"windowed", {false, nullptr, 4096, true, false}, ProgressDisplayKind::WINDOW},
        {"windowed, stderr a console", {false, nullptr, 4096, true, true},
         ProgressDisplayKind::WINDOW},
        {"console, stderr a console", {false, nullptr, 4096, false, true},
         ProgressDisplayKind::CONSOLE_LINE},
        {"console, stderr redirected", {false, nullptr, 4096, false, false},
         ProgressDisplayKind::NONE},
        {"--progress never", {true, nullptr, 4096, true, true}, ProgressDisplayKind::NONE},
        {"variable 0", {false, L"0", 4096, true, true}, ProgressDisplayKind::NONE},
        {"variable 0, console", {false, L"0", 4096, false, true}, ProgressDisplayKind::NONE},
        {"variable 1", {false, L"1", 4096, true, false}, ProgressDisplayKind::WINDOW},
        {"variable 00", {false, L"00", 4096, false, true}, ProgressDisplayKind::CONSOLE_LINE},
        {"no total", {false, nullptr, 0, true, true}, ProgressDisplayKind::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, choose_progress_display(c.conditions));
    }
}

TEST(ProgressPosition, RisesWithTheBytesWrittenAndEndsAtTheRange) {
    // Even multiplied by 1000 this total is about 4.4e15, well within 64 bits, so written * 1000 /
    // total can't overflow.
    const uint64_t big = uint64_t{0xFFFFFFFF} * 1024;  // the largest total the field holds
    struct Case {
        uint64_t written;
        uint64_t total;
        int expected;
    };
    // The range is 0 to 1000 and fractions are dropped: 1 of 3 gives 333, and big - 1 of big gives
    // 999, so 1000 is not shown before the last byte. More bytes than the total stay at 1000, and
    // a total of 0 gives 1000 rather than a division by zero.
    const Case cases[] = {{0, 1000, 0},        {1, 1000, 1},         {999, 1000, 999},
                          {1000, 1000, 1000},  {5000, 1000, 1000},   {1, 3, 333},
                          {0, 1, 0},           {big / 2, big, 500},  {big - 1, big, 999},
                          {big, big, 1000},    {7, 0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.written << " of " << c.total);
        EXPECT_EQ(c.expected, progress_position(c.written, c.total));
    }
}

TEST(ChooseDisplayName, DescriptionThenProductThenTheFileNameWithoutExe) {
    struct Case {
        const wchar_t* description;
        const wchar_t* product;
        const wchar_t* path;
        const wchar_t* expected;
    };
    // An empty text counts as absent, like null. From the file name one .exe is removed in either
    // case, so tool.exe.exe gives tool.exe; another extension stays, and a name that is only .exe
    // is kept, as it would otherwise be empty.
    const Case cases[] = {
        {L"Photo Tool", L"Suite", L"C:\\a\\pt.exe", L"Photo Tool"},
        {L"", L"Suite", L"C:\\a\\pt.exe", L"Suite"},
        {nullptr, nullptr, L"C:\\a\\My Tool.exe", L"My Tool"},
        {nullptr, L"", L"C:\\a\\TOOL.EXE", L"TOOL"},
        {nullptr, nullptr, L"tool.exe.exe", L"tool.exe"},
        {nullptr, nullptr, L"C:\\a\\tool.com", L"tool.com"},
        {nullptr, nullptr, L"C:\\a\\.exe", L".exe"},
        {nullptr, nullptr, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path);
        wchar_t name[PROGRESS_NAME_CAPACITY + 1];
        // Filled with a visible character, so that a missing terminator or an untouched buffer, as
        // with the empty path, can't pass for a right result.
        wmemset(name, L'#', PROGRESS_NAME_CAPACITY + 1);
        choose_display_name(name, c.description, c.product, c.path);
        EXPECT_STREQ(c.expected, name);
    }
}

TEST(ChooseDisplayName, ALongNameIsCutWithinItsCapacity) {
    std::wstring long_name(300, L'n');
    std::wstring long_path = long_name + L".exe";
    // Each source in turn is the long one, because each must be cut to the capacity whichever is
    // chosen.
    const wchar_t* sources[][3] = {{long_name.c_str(), nullptr, L"x.exe"},
                                   {nullptr, long_name.c_str(), L"x.exe"},
                                   {nullptr, nullptr, long_path.c_str()}};
    for (const auto& source : sources) {
        wchar_t name[PROGRESS_NAME_CAPACITY + 1];
        wmemset(name, L'#', PROGRESS_NAME_CAPACITY + 1);
        choose_display_name(name, source[0], source[1], source[2]);
        // The name fills the capacity but for one unit, which the terminator takes.
        EXPECT_EQ(PROGRESS_NAME_CAPACITY - 1, wcslen(name));
        EXPECT_EQ(L'#', name[PROGRESS_NAME_CAPACITY]);  // guard unit past the capacity
    }
}

TEST(BuildProgressLine, PreparingTheNameWithTheEllipsisAndThePercentage) {
    // Around the name stand 10 units of "Preparing ", the ellipsis and at most 6 of " 100 %", 17
    // in all. With the terminator, PROGRESS_LINE_CAPACITY must be at least PROGRESS_NAME_CAPACITY
    // + 17, and has to grow if the wording does.
    wchar_t line[PROGRESS_LINE_CAPACITY];
    build_progress_line(line, L"Photo Tool", 42);
    EXPECT_STREQ(L"Preparing Photo Tool\u2026 42 %", line);
    // The buffer still holds the longer line from before, so this also shows that the new text is
    // terminated.
    build_progress_line(line, L"x", 100);
    EXPECT_STREQ(L"Preparing x\u2026 100 %", line);
    build_preparing_text(line, L"Photo Tool");
    EXPECT_STREQ(L"Preparing Photo Tool\u2026", line);
    // The longest name still leaves room for the whole percentage.
    std::wstring longest(PROGRESS_NAME_CAPACITY - 1, L'n');
    build_progress_line(line, longest.c_str(), 100);
    EXPECT_EQ(L"Preparing " + longest + L"\u2026 100 %", std::wstring(line));
}
