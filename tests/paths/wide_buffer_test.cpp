// The bounded operations: what fits is copied whole, nothing past the capacity is written,
// and what does not fit takes the abnormal end.
#include <gtest/gtest.h>

#include <cwchar>

#include "paths/wide_buffer.h"

namespace {
// No text in these tests contains this character, so a unit that still holds it after a call was
// not written.
constexpr wchar_t GUARD = L'#';
// Larger than the highest capacity used with a guard, 40, so buffer[capacity] is always a unit of
// the array itself.
constexpr size_t BUFFER_UNITS = 64;
// The abnormal end's status, as GoogleTest sees the child's exit code.
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

// Leaves no NUL anywhere in the buffer. A test that appends must therefore store a terminated
// string first, and a copy that forgot its terminator would show up as trailing guard units in the
// string comparison.
void fill_guard(wchar_t* buffer) {
    wmemset(buffer, GUARD, BUFFER_UNITS);
}
}  // namespace

TEST(CopyWideBounded, CopiesWhatFitsAndNothingPastCapacity) {
    struct Case { const wchar_t* source; size_t capacity; };
    // Capacity counts the NUL: "abc" takes 3 + 1 = 4 units and just fits in 4, and the empty
    // string just fits in 1.
    const Case cases[] = {{L"", 1}, {L"", 4}, {L"abc", 4}, {L"abc", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        wchar_t buffer[BUFFER_UNITS];
        fill_guard(buffer);
        copy_wide_bounded(buffer, c.source, c.capacity);
        EXPECT_STREQ(c.source, buffer);
        EXPECT_EQ(GUARD, buffer[c.capacity]);  // guard unit past the capacity
    }
}

// Source and destination overlap: seven units, NUL included, move from 4..10 to 0..6. Copying from
// the last unit backwards would overwrite unit 6 before it is read, so the order of the copy
// matters.
TEST(CopyWideBounded, ShiftsTextTowardsTheStartOfItsOwnBuffer) {
    wchar_t buffer[16] = L"\\\\?\\C:\\dir";
    copy_wide_bounded(buffer, buffer + 4, 16);
    EXPECT_STREQ(L"C:\\dir", buffer);
}

TEST(AppendWideBounded, AppendsUpToTheLastUnit) {
    struct Case { const wchar_t* start; const wchar_t* source; size_t capacity; const wchar_t* result; };
    const Case cases[] = {
        {L"abc", L"", 4, L"abc"},     // full buffer, empty source
        {L"ab", L"c", 4, L"abc"},
        {L"", L"xyz", 4, L"xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.source);
        wchar_t buffer[BUFFER_UNITS];
        fill_guard(buffer);
        // The append starts at the existing NUL, which the guard fill does not supply.
        wcscpy(buffer, c.start);
        append_wide_bounded(buffer, c.source, c.capacity);
        EXPECT_STREQ(c.result, buffer);
        EXPECT_EQ(GUARD, buffer[c.capacity]);
    }
}

TEST(AppendCharBounded, FillsBufferToTheLastUnit) {
    wchar_t buffer[BUFFER_UNITS];
    fill_guard(buffer);
    wcscpy(buffer, L"ab");
    append_char_bounded(buffer, L'c', 4);  // capacity - 2 units held
    EXPECT_STREQ(L"abc", buffer);
    EXPECT_EQ(GUARD, buffer[4]);
}

// Two digits and the NUL use the capacity of 3 exactly.
TEST(AppendAsciiBounded, WidensEachByte) {
    wchar_t buffer[BUFFER_UNITS];
    fill_guard(buffer);
    buffer[0] = L'\0';
    append_ascii_bounded(buffer, "42", 3);
    EXPECT_EQ(L'4', buffer[0]);
    EXPECT_EQ(L'2', buffer[1]);
    EXPECT_EQ(L'\0', buffer[2]);
    EXPECT_EQ(GUARD, buffer[3]);
}

// Each call needs one unit more than it is given, for example 3 held + 1 new + NUL = 5 against 4.
// EXPECT_EXIT runs the call in a child process, so the buffer here changes only through the lines
// in between.
TEST(WideBufferDeathTest, EveryOverflowTakesTheAbnormalEnd) {
    wchar_t buffer[BUFFER_UNITS] = {};
    EXPECT_EXIT(copy_wide_bounded(buffer, L"abcd", 4), ABNORMAL_END, "");
    wcscpy(buffer, L"abc");
    EXPECT_EXIT(append_wide_bounded(buffer, L"d", 4), ABNORMAL_END, "");
    EXPECT_EXIT(append_char_bounded(buffer, L'd', 4), ABNORMAL_END, "");
    // Emptied so that "42" alone is too long: 2 + 1 = 3 units against 2.
    buffer[0] = L'\0';
    EXPECT_EXIT(append_ascii_bounded(buffer, "42", 2), ABNORMAL_END, "");
}
