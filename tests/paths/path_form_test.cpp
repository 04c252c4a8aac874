// The forms of a full path, from tables: which paths are plain full ones, their \\?\ and
// \??\ forms, and the folder-and-name join, to the last unit of a buffer.
#include "paths/path_form.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "file_tree.h"

namespace {
// Runs the predicate, the two form builders and the join through tables and compares results in
// small buffers filled with this unit. A '#' just past the stated capacity must survive, and
// because the builders' buffers start without a NUL, an empty result proves that the builder wrote
// one. A refused builder leaves an empty string, whereas a refused join leaves the buffer as it
// was.
constexpr wchar_t GUARD = L'#';
}  // namespace

TEST(IsPlainFullPath, TakesDriveAndSharePathsWithPlainComponentsOnly) {
    struct Case {
        const wchar_t* path;
        bool plain;
    };
    // Something must follow the root: \\server\share\x passes, \\server\share does not. Dots are
    // refused as a whole component, so . and .. fail but ..x and .y pass.
    const Case cases[] = {
        {L"C:\\T\\run_1", true},
        {L"z:\\x", true},
        {L"C:/T/x", true},
        {L"\\\\server\\share\\x", true},
        {L"C:\\", false},  // a drive's root is no directory of a run
        {L"C:", false},
        {L"C:x", false},
        {L"\\\\server\\share", false},
        {L"\\\\server\\share\\", false},
        {L"\\\\?\\C:\\x", false},
        {L"\\\\.\\pipe\\x", false},
        {L"\\T\\x", false},
        {L"run_1", false},
        {L"tool\\run_1", false},
        {L"", false},
        {L"C:\\T\\..\\x", false},
        {L"C:\\T\\.\\x", false},
        {L"C:\\T\\\\x", false},
        {L"C:\\T\\x\\", false},
        {L"C:\\T\\a:b", false},
        {L"C:\\T\\a*b", false},
        {L"C:\\T\\a\x01", false},
        {L"C:\\T\\..x\\.y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.path << "'");
        EXPECT_EQ(c.plain, is_plain_full_path(c.path));
    }
}

// Both forms from one table: the builders are asked the same paths.
TEST(BuildNtPathAndBuildLongPath, GiveTheSystemFormsOfEveryFullPathForm) {
    struct Case { const wchar_t* dos; const wchar_t* nt; const wchar_t* long_form; };
    const Case cases[] = {
        {L"C:\\users\\u\\Temp\\onefile_1_000000_abcdefghijk",
         L"\\??\\C:\\users\\u\\Temp\\onefile_1_000000_abcdefghijk",
         L"\\\\?\\C:\\users\\u\\Temp\\onefile_1_000000_abcdefghijk"},
        {L"z:\\x\\", L"\\??\\z:\\x\\", L"\\\\?\\z:\\x\\"},
        {L"\\\\?\\C:\\long\\path", L"\\??\\C:\\long\\path", L"\\\\?\\C:\\long\\path"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\??\\UNC\\server\\share\\x",
         L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\.\\C:\\x", L"\\??\\C:\\x", L""},  // a device path has no long form of its own
        {L"\\\\server\\share\\temp\\x", L"\\??\\UNC\\server\\share\\temp\\x",
         L"\\\\?\\UNC\\server\\share\\temp\\x"},
        {L"relative\\x", L"", L""},
        {L"C:relative", L"", L""},
        {L"\\rooted\\x", L"", L""},
        {L"", L"", L""},
        {L"1:\\x", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.dos));
        wchar_t nt[64];
        wmemset(nt, GUARD, 64);
        EXPECT_EQ(c.nt[0] != L'\0', build_nt_path(nt, c.dos, 64));
        EXPECT_STREQ(c.nt, nt);
        wchar_t long_form[64];
        wmemset(long_form, GUARD, 64);
        EXPECT_EQ(c.long_form[0] != L'\0', build_long_path(long_form, c.dos, 64));
        EXPECT_STREQ(c.long_form, long_form);
    }
}

TEST(BuildNtPathAndBuildLongPath, FitToTheLastUnitAndRefuseOneMore) {
    // Capacity counts the NUL. C:\ab has 5 units and gains a 4-unit prefix; \\s\t has 5, and its
    // leading 2 are replaced by 8, giving 11. \\?\C:\a is in prefixed form already and stays at 8.
    struct Case { const wchar_t* dos; size_t capacity; bool fits; };
    // "\\??\C:\ab" and "\\\\?\C:\ab" are 9 units and their NUL; "\\??\UNC\s\t" and
    // "\\\\?\UNC\s\t" 11 and theirs.
    const Case cases[] = {{L"C:\\ab", 10, true},   {L"C:\\ab", 9, false},
                          {L"\\\\s\\t", 12, true}, {L"\\\\s\\t", 11, false},
                          {L"\\\\?\\C:\\a", 9, true}, {L"\\\\?\\C:\\a", 8, false}};
    using Builder = bool (*)(wchar_t*, const wchar_t*, size_t);
    // Both prefixes have the same length, so one table of capacities serves both builders.
    for (Builder build : {Builder{build_nt_path}, Builder{build_long_path}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (build == build_nt_path ? "nt " : "long ")
                                            << narrow(c.dos) << " in " << c.capacity);
            wchar_t form[16];
            wmemset(form, GUARD, 16);
            EXPECT_EQ(c.fits, build(form, c.dos, c.capacity));
            EXPECT_EQ(GUARD, form[c.capacity]);  // guard unit past the capacity
            if (!c.fits)
                EXPECT_EQ(L'\0', form[0]);
        }
    }
}

TEST(JoinFolderAndName, FitsToTheLastUnitAndLeavesThePathAloneWhenItDoesNot) {
    // A null joined means that the join must fail. The separator is added even for an empty name
    // or folder: C:\T with no name takes 4 + 1 units and the NUL, capacity 6.
    struct Case { const wchar_t* folder; const wchar_t* name; size_t capacity; const wchar_t* joined; };
    // "C:\\T\\run" is 8 units and its NUL.
    const Case cases[] = {
        {L"C:\\T", L"run", 9, L"C:\\T\\run"},
        {L"C:\\T", L"run", 8, nullptr},
        {L"C:\\T", L"", 6, L"C:\\T\\"},
        {L"", L"x", 3, L"\\x"},
        {L"C:\\T", L"prefix*", 16, L"C:\\T\\prefix*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << narrow(c.folder) << " + " << narrow(c.name) << " in "
                                        << c.capacity);
        wchar_t path[16];
        wmemset(path, GUARD, 16);
        // The NUL in the last unit ends the guard text so that it can be copied into before.
        path[15] = L'\0';
        std::wstring before(path);
        EXPECT_EQ(c.joined != nullptr, join_folder_and_name(path, c.folder, c.name, c.capacity));
        if (c.joined != nullptr) {
            EXPECT_STREQ(c.joined, path);
            // At capacity 16 the buffer ends with the capacity and there is no guard unit to look
            // at.
            if (c.capacity < 16)
                EXPECT_EQ(GUARD, path[c.capacity]);  // guard unit past the capacity
        } else {
            EXPECT_EQ(before, path) << "a join that does not fit writes nothing";
        }
    }
}
