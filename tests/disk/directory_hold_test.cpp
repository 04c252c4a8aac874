// The holds on a directory: the run's made and held in one step, private, inherited,
// refusing deletion to everyone until it is given up; an existing one opened held; and
// the test that finds a directory unheld, on real directories.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "base/launcher_state.h"
#include "disk/directory_hold.h"
#include "disk/private_directory.h"
#include "file_tree.h"
#include "host_links.h"

namespace {
// The code the system gives when an open asks for a right, here deletion, that another open handle
// does not share.
constexpr DWORD SHARING_VIOLATION = 32;
}  // namespace

TEST(CreateLockedPrivateDirectory, MakesAPrivateDirectoryHeldAgainstDeletionUntilReleased) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"onefile_7_000001_heldheldhel";
    ASSERT_TRUE(create_locked_private_directory(directory.c_str()));
    // The hold is not returned but left in launcher_state.run_lock, which the whole process
    // shares. A test that fills it must also give it up, since other tests expect to find it null.
    HANDLE held = launcher_state.run_lock.load();
    ASSERT_NE(nullptr, held);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(held, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT) << "the child must inherit the hold";

    HANDLE looked = CreateFileW(directory.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, looked);
    EXPECT_TRUE(is_private_directory(looked));
    // With this handle closed, the run's hold is the only one the test still has on the directory,
    // so the refusals below come from it.
    CloseHandle(looked);

    // Files below stay usable; only the directory itself is kept.
    write_file(directory + L"\\file.txt", "x");
    // This also leaves the directory empty, which RemoveDirectoryW needs at the end of the test
    // once the hold is gone.
    EXPECT_TRUE(DeleteFileW((directory + L"\\file.txt").c_str()));
    EXPECT_EQ(SHARING_VIOLATION, delete_open_error(directory));
    EXPECT_FALSE(RemoveDirectoryW(directory.c_str()));
    EXPECT_EQ(SHARING_VIOLATION, GetLastError());

    release_run_lock();
    // The field must be null after a release: a handle value left there would be closed again by
    // the next one, when the system may already have given it to something else.
    EXPECT_EQ(nullptr, launcher_state.run_lock.load());
    release_run_lock();  // a second release finds nothing to close
    // 0 means that the open with delete access succeeded. The removal that follows shows that this
    // probe leaves the directory in place.
    EXPECT_EQ(0u, delete_open_error(directory));
    EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

TEST(CreateLockedPrivateDirectory, RefusesANameThatExistsAlready) {
    ScratchDirectory scratch;
    std::wstring planted = scratch / L"planted";
    CreateDirectoryW(planted.c_str(), nullptr);
    write_file(scratch / L"a_file", "x");
    // A directory and a file both take up the name, and neither may be adopted. A failed attempt
    // must also leave run_lock null, or the run would seem to hold something it did not make.
    for (const std::wstring& path : {planted, scratch / L"a_file"}) {
        SCOPED_TRACE(narrow(path));
        EXPECT_FALSE(create_locked_private_directory(path.c_str()));
        EXPECT_EQ(nullptr, launcher_state.run_lock.load());
    }
    EXPECT_TRUE(list_directory(planted).empty());
    EXPECT_EQ("x", read_file(scratch / L"a_file"));
}

TEST(OpenHeldDirectory, HoldsAnExistingDirectoryInheritablyAgainstDeletionOnly) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"used";
    ASSERT_TRUE(create_private_directory(directory.c_str()));
    // Here the handle goes to the caller, who has to close it or hand it to keep_run_lock.
    HANDLE held = open_held_directory(directory.c_str());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(held, &flags));
    EXPECT_NE(0u, flags & HANDLE_FLAG_INHERIT) << "the child must inherit the hold";
    EXPECT_TRUE(is_private_directory(held)) << "opened with the access the check needs";
    write_file(directory + L"\\file.txt", "x");
    EXPECT_EQ("x", read_file(directory + L"\\file.txt"));
    EXPECT_TRUE(DeleteFileW((directory + L"\\file.txt").c_str()));
    EXPECT_EQ(SHARING_VIOLATION, delete_open_error(directory));
    // Sharing is checked for each open and not for each process, so even a hold of this same
    // process makes the directory count as held.
    EXPECT_FALSE(is_unheld_private_directory(directory.c_str()));
    CloseHandle(held);
    EXPECT_EQ(0u, delete_open_error(directory));
}

TEST(OpenHeldDirectory, GivesTheSystemsCodeForWhatCannotBeOpened) {
    ScratchDirectory scratch;
    // Cleared first, so that the code read below cannot be one left over from an earlier call.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, open_held_directory((scratch / L"missing").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    SetLastError(0);
    // Here a folder on the way is missing, not just the last component, and the system has a
    // different code for that.
    EXPECT_EQ(INVALID_HANDLE_VALUE, open_held_directory((scratch / L"no\\missing").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST(KeepRunLock, TakesTheNewHoldAndGivesUpTheOneBefore) {
    ScratchDirectory scratch;
    std::wstring first = scratch / L"first";
    std::wstring second = scratch / L"second";
    ASSERT_TRUE(create_locked_private_directory(first.c_str()));
    ASSERT_TRUE(create_private_directory(second.c_str()));
    HANDLE held = open_held_directory(second.c_str());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // Ownership of the handle passes to run_lock here. The test must not close it itself:
    // release_run_lock does so below, as the last probe of the second directory shows.
    keep_run_lock(held);
    EXPECT_EQ(held, launcher_state.run_lock.load());
    EXPECT_EQ(0u, delete_open_error(first)) << "the earlier hold is still open";
    EXPECT_EQ(SHARING_VIOLATION, delete_open_error(second));
    release_run_lock();
    EXPECT_EQ(0u, delete_open_error(second));
}

TEST(HoldUnheldPrivateDirectory, HoldsOnlyAnUnheldPrivateDirectoryOfItsOwn) {
    struct Case {
        const char* kind;
        bool held;
        // A plain function pointer, so the lambdas can capture nothing and get the scratch
        // directory as an argument. An ASSERT that fails inside one leaves only the lambda, not
        // the test.
        void (*make)(const ScratchDirectory& scratch, const std::wstring& path);
    };
    const Case cases[] = {
        {"private and unheld", true,
         [](const ScratchDirectory&, const std::wstring& path) {
             ASSERT_TRUE(create_private_directory(path.c_str()));
         }},
        {"held by a run", false,
         [](const ScratchDirectory&, const std::wstring& path) {
             ASSERT_TRUE(create_locked_private_directory(path.c_str()));
         }},
        {"the default access list", false,
         [](const ScratchDirectory&, const std::wstring& path) {
             ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
         }},
        {"a file", false,
         [](const ScratchDirectory&, const std::wstring& path) { write_file(path, "file"); }},
        {"a link to a private directory", false,
         [](const ScratchDirectory& scratch, const std::wstring& path) {
             // The target would pass as private and unheld, so the refusal can only come from the
             // candidate being a link.
             std::wstring real = scratch / L"real";
             ASSERT_TRUE(create_private_directory(real.c_str()));
             ASSERT_TRUE(point_link(path, real));
         }},
        {"missing", false, [](const ScratchDirectory&, const std::wstring&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDirectory scratch;
        std::wstring path = scratch / L"candidate";
        c.make(scratch, path);
        // Asked before the hold is taken, because the hold itself would turn the answer to false.
        EXPECT_EQ(c.held, is_unheld_private_directory(path.c_str()));
        HANDLE held = hold_unheld_private_directory(path.c_str());
        EXPECT_EQ(c.held, held != INVALID_HANDLE_VALUE);
        if (held != INVALID_HANDLE_VALUE) {
            // While the sweep holds it, no start takes it and nobody else removes it.
            EXPECT_EQ(SHARING_VIOLATION, delete_open_error(path));
            EXPECT_FALSE(is_unheld_private_directory(path.c_str()));
            CloseHandle(held);
            EXPECT_TRUE(is_unheld_private_directory(path.c_str()));
        }
        // Gives up the hold that the "held by a run" case left in run_lock; in the other cases
        // there is nothing to close.
        release_run_lock();
        DWORD attributes = GetFileAttributesW(path.c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit too, so without the first
        // test the missing candidate would be taken for a link.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            remove_link(path);
    }
}
