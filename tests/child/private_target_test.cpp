// The nested instance's check of its target directory: a directory made as a parent makes
// it is accepted and held, inheritably, against deletion until the hold is given up.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "base/launcher_state.h"
#include "child/private_target.h"
#include "disk/directory_hold.h"
#include "disk/private_directory.h"
#include "file_tree.h"

namespace {
constexpr DWORD SHARING_VIOLATION = 32;
}  // namespace

TEST(RequirePrivateTargetDirectory, HoldsThePrivateDirectoryInheritablyUntilReleased) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"onefile_1_000000_abcdefghijk";
    ASSERT_TRUE(create_private_directory(directory.c_str()));
    wcscpy(launcher_state.target_directory, directory.c_str());
    require_private_target_directory();
    HANDLE held = launcher_state.run_lock.load();
    ASSERT_NE(nullptr, held);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(held, &flags));
    EXPECT_NE(0u, flags & HANDLE_FLAG_INHERIT);
    EXPECT_EQ(SHARING_VIOLATION, delete_open_error(directory));
    release_run_lock();
    EXPECT_EQ(nullptr, launcher_state.run_lock.load());
    EXPECT_EQ(0u, delete_open_error(directory));
    launcher_state.target_directory[0] = L'\0';
}
