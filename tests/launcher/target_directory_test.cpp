// The target directory made a full path: dot components, slashes, relative names, and
// the abnormal end for what cannot be made full.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "launcher/target_directory.h"
#include "paths/wide_buffer.h"
#include "saved_field.h"

namespace {
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

std::wstring full_target_directory_of(const std::wstring& directory) {
    SavedField saved(launcher_state.target_directory, PATH_CAPACITY);
    copy_wide_bounded(launcher_state.target_directory, directory.c_str(), PATH_CAPACITY);
    make_target_directory_full();
    return launcher_state.target_directory;
}
}  // namespace

TEST(MakeTargetDirectoryFull, MakesTheDirectoryAFullPath) {
    const std::wstring here = current_directory();
    const std::wstring longest = L"C:\\" + std::wstring(PATH_CAPACITY - 4, L'a');
    struct Case { const char* label; std::wstring directory; std::wstring full; };
    const Case cases[] = {
        {"absolute", L"C:\\T\\onefile_1_2_x", L"C:\\T\\onefile_1_2_x"},
        {"dot components", L"C:\\T\\..\\U\\.\\x", L"C:\\U\\x"},
        {"forward slashes", L"C:/T/x", L"C:\\T\\x"},
        {"relative", L"onefile_x", here + (here.back() == L'\\' ? L"" : L"\\") + L"onefile_x"},
        {"4,095 units", longest, longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.full, full_target_directory_of(c.directory));
    }
}

TEST(MakeTargetDirectoryFullDeathTest, EmptyOrTooLongTakesTheAbnormalEnd) {
    SavedField saved(launcher_state.target_directory, PATH_CAPACITY);
    launcher_state.target_directory[0] = L'\0';
    EXPECT_EXIT(make_target_directory_full(), ABNORMAL_END, "");
    // 4,095 units of relative name: with the current directory in front it cannot fit.
    copy_wide_bounded(launcher_state.target_directory,
                      std::wstring(PATH_CAPACITY - 1, L'a').c_str(), PATH_CAPACITY);
    EXPECT_EXIT(make_target_directory_full(), ABNORMAL_END, "");
}
