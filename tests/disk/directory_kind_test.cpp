// The kinds of directory entry: by attributes from a table, and by handle and name on real
// directories, files and links.
#include "disk/directory_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "file_tree.h"
#include "host_links.h"

TEST(IsPlainDirectory, TakesADirectoryThatIsNoReparsePoint) {
    struct Case { DWORD attributes; bool directory; bool plain; };
    // A link to a directory has both bits, 0x10 and 0x400, so it is a directory but not a plain
    // one. INVALID_FILE_ATTRIBUTES is 0xFFFFFFFF and contains the directory bit as well: a bare
    // bit test would call a missing name a directory, which the last row rules out.
    const Case cases[] = {
        {FILE_ATTRIBUTE_DIRECTORY, true, true},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, true, true},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true, false},
        {FILE_ATTRIBUTE_NORMAL, false, false},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, false, false},
        {INVALID_FILE_ATTRIBUTES, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << std::hex << c.attributes);
        EXPECT_EQ(c.directory, is_directory(c.attributes));
        EXPECT_EQ(c.plain, is_plain_directory(c.attributes));
    }
}

TEST(IsRealDirectory, AsksTheOpenObjectAndTheName) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"directory";
    std::wstring file = scratch / L"file";
    std::wstring link = scratch / L"link";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    write_file(file, "x");
    ASSERT_TRUE(point_link(link, directory));
    struct Case { const std::wstring* path; bool real; };
    const Case cases[] = {{&directory, true}, {&file, false}, {&link, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(*c.path));
        // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself; without it the handle would be that
        // of the directory behind it. FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at
        // all.
        HANDLE opened = CreateFileW(c.path->c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, opened);
        EXPECT_EQ(c.real, is_real_directory(opened, c.path->c_str()));
        CloseHandle(opened);
    }
    // The directory's handle with another name that is no directory: the name counts too.
    HANDLE opened = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, opened);
    // The handle alone would pass, as the first case shows, so a true answer needs both the handle
    // and the name to be a directory's.
    EXPECT_FALSE(is_real_directory(opened, file.c_str()));
    CloseHandle(opened);
    EXPECT_TRUE(remove_link(link));
}
