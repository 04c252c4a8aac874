// The target directory made a full path: dot components, slashes, relative names, and
// the abnormal end for what cannot be made full.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "launcher/target_directory.h"
#include "paths/path_spec.h"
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

TEST(ExpandTargetSpec, TheDefaultSpecUnlessThePackerChoseOne) {
    SavedField spec(launcher_state.target_spec, TARGET_SPEC_CAPACITY_UNITS);
    SavedField directory(launcher_state.target_directory, PATH_CAPACITY);
    launcher_state.target_spec[0] = L'\0';
    EXPECT_STREQ(default_target_spec(), chosen_target_spec());
    wchar_t expected[PATH_CAPACITY];
    ASSERT_TRUE(expand_path_spec(expected, default_target_spec(), PATH_CAPACITY));
    EXPECT_TRUE(expand_target_spec());
    EXPECT_STREQ(expected, launcher_state.target_directory);

    copy_wide_bounded(launcher_state.target_spec, L"{PROGRAM_DIR}\\run_{PID}",
                      TARGET_SPEC_CAPACITY_UNITS);
    EXPECT_STREQ(launcher_state.target_spec, chosen_target_spec());
    ASSERT_TRUE(expand_pack_time_spec(expected, launcher_state.target_spec, PATH_CAPACITY));
    EXPECT_TRUE(expand_target_spec());
    EXPECT_STREQ(expected, launcher_state.target_directory);
}

TEST(ExpandTargetSpecDeathTest, APackersSpecThatIsNotAPlainFullPathIsNamed) {
    SavedField spec(launcher_state.target_spec, TARGET_SPEC_CAPACITY_UNITS);
    for (const wchar_t* bad : {L"rel\\x_{PID}", L"{TEMP}\\..\\x", L"{TEMP}\\x{NOPE}", L"C:\\"}) {
        SCOPED_TRACE(testing::Message() << "'" << bad << "'");
        copy_wide_bounded(launcher_state.target_spec, bad, TARGET_SPEC_CAPACITY_UNITS);
        EXPECT_EXIT(expand_target_spec(), ABNORMAL_END, "Error, couldn't runtime expand spec ");
    }
}
