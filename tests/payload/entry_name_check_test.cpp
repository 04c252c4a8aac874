// The entry-name rule from a table: names the packer writes pass, names that could leave
// the target directory do not.
#include <gtest/gtest.h>

#include <string>

#include "file_tree.h"
#include "payload/entry_name_check.h"

TEST(IsEntryNameInside, AcceptsNamesBelowTheDirectoryAndRefusesTheOthers) {
    struct Case { std::wstring name; bool inside; };
    const Case cases[] = {
        {L"app.dll", true},
        {L"lib\\helper.dll", true},
        {L"a\\b\\c\\d.txt", true},
        {L".hidden", true},
        {L"..name", true},
        {L"name..", true},
        {L"a.b.c", true},
        {L"x y", true},
        {L"sub\\.config\\f", true},
        {L"\x7F", true},          // DEL is no control unit of the rule (nor of the packer's)
        {L"\u00E9\u4E2D\\\U0001F600", true},
        {L"x", true},
        {L"", false},
        {L"..", false},
        {L".", false},
        {L"sub\\..\\..\\x.txt", false},
        {L"sub/../../x.txt", false},
        {L"sub\\..", false},
        {L"..\\x.txt", false},
        {L"a\\.\\b.txt", false},
        {L"./x", false},
        {L"\\x.txt", false},
        {L"/x.txt", false},
        {L"\\\\server\\share\\x", false},
        {L"a\\\\b.txt", false},
        {L"a//b.txt", false},
        {L"a\\", false},
        {L"a/", false},
        {L"C:x.txt", false},
        {L"C:\\x.txt", false},
        {L"x.txt:stream", false},
        {L"...", false},
        {L"... \\x", false},
        {L".. \\x", false},
        {L" ", false},
        {L"a\\ .\\b", false},
        {L"x\x01.txt", false},
        {L"\x1F", false},
        {L"tab\there", false},
        {L"line\nbreak", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(c.inside, is_entry_name_inside(c.name.c_str()));
    }
}
