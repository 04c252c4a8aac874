// The run's hold on its target directory: made and held in one step, private, inherited,
// refusing deletion to everyone until it is given up; and the system path form it needs.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "base/launcher_state.h"
#include "disk/directory_hold.h"
#include "disk/private_directory.h"
#include "file_tree.h"

namespace {
constexpr DWORD SHARING_VIOLATION = 32;
}  // namespace

TEST(BuildNtPath, GivesTheSystemsFormOfEveryFullPathForm) {
    struct Case { const wchar_t* dos; const wchar_t* nt; };
    const Case cases[] = {
        {L"C:\\users\\u\\Temp\\onefile_1_000000_abcdefghijk", L"\\??\\C:\\users\\u\\Temp\\onefile_1_000000_abcdefghijk"},
        {L"z:\\x", L"\\??\\z:\\x"},
        {L"\\\\?\\C:\\long\\path", L"\\??\\C:\\long\\path"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\??\\UNC\\server\\share\\x"},
        {L"\\\\.\\C:\\x", L"\\??\\C:\\x"},
        {L"\\\\server\\share\\temp\\x", L"\\??\\UNC\\server\\share\\temp\\x"},
        {L"relative\\x", L""},
        {L"C:relative", L""},
        {L"\\rooted\\x", L""},
        {L"", L""},
        {L"1:\\x", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.dos));
        wchar_t nt[64];
        wmemset(nt, L'#', 64);
        EXPECT_EQ(c.nt[0] != L'\0', build_nt_path(nt, c.dos, 64));
        EXPECT_STREQ(c.nt, nt);
    }
}

TEST(BuildNtPath, FitsToTheLastUnitAndRefusesOneMore) {
    struct Case { const wchar_t* dos; size_t capacity; bool fits; };
    // "\??\C:\ab" is 9 units and its NUL; "\??\UNC\s\t" is 11 and its NUL.
    const Case cases[] = {{L"C:\\ab", 10, true},   {L"C:\\ab", 9, false},
                          {L"\\\\s\\t", 12, true}, {L"\\\\s\\t", 11, false},
                          {L"\\\\?\\C:\\a", 9, true}, {L"\\\\?\\C:\\a", 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << narrow(c.dos) << " in " << c.capacity);
        wchar_t nt[16];
        wmemset(nt, L'#', 16);
        EXPECT_EQ(c.fits, build_nt_path(nt, c.dos, c.capacity));
        EXPECT_EQ(L'#', nt[c.capacity]);  // guard unit past the capacity
        if (!c.fits)
            EXPECT_EQ(L'\0', nt[0]);
    }
}

TEST(CreateLockedPrivateDirectory, MakesAPrivateDirectoryHeldAgainstDeletionUntilReleased) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"onefile_7_000001_heldheldhel";
    ASSERT_TRUE(create_locked_private_directory(directory.c_str()));
    HANDLE held = launcher_state.run_lock.load();
    ASSERT_NE(nullptr, held);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(held, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT) << "the child must inherit the hold";

    HANDLE looked = CreateFileW(directory.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, looked);
    EXPECT_TRUE(is_private_directory(looked));
    CloseHandle(looked);

    // Files below stay usable; only the directory itself is kept.
    write_file(directory + L"\\file.txt", "x");
    EXPECT_TRUE(DeleteFileW((directory + L"\\file.txt").c_str()));
    EXPECT_EQ(SHARING_VIOLATION, delete_open_error(directory));
    EXPECT_FALSE(RemoveDirectoryW(directory.c_str()));
    EXPECT_EQ(SHARING_VIOLATION, GetLastError());

    release_run_lock();
    EXPECT_EQ(nullptr, launcher_state.run_lock.load());
    release_run_lock();  // a second release finds nothing to close
    EXPECT_EQ(0u, delete_open_error(directory));
    EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

TEST(CreateLockedPrivateDirectory, RefusesANameThatExistsAlready) {
    ScratchDirectory scratch;
    std::wstring planted = scratch / L"planted";
    CreateDirectoryW(planted.c_str(), nullptr);
    write_file(scratch / L"a_file", "x");
    for (const std::wstring& path : {planted, scratch / L"a_file"}) {
        SCOPED_TRACE(narrow(path));
        EXPECT_FALSE(create_locked_private_directory(path.c_str()));
        EXPECT_EQ(nullptr, launcher_state.run_lock.load());
    }
    EXPECT_TRUE(list_directory(planted).empty());
    EXPECT_EQ("x", read_file(scratch / L"a_file"));
}
