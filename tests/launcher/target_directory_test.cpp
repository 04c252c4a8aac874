// The target directory made a full path: dot components, slashes, relative names, and
// the abnormal end for what cannot be made full.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "launcher/target_directory.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"
#include "saved_field.h"

namespace {
// ExitedWithCode takes an int, and this value is above the largest one, so the cast turns it into
// -1073740791, the same 32 bits.
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

// The function under test works in place on the global field, so this helper fills the field, runs
// it and returns a copy. The returned string is built before saved is destroyed, so nothing done
// at its end can change the result.
std::wstring full_target_directory_of(const std::wstring& directory) {
    SavedField saved(launcher_state.target_directory, PATH_CAPACITY);
    copy_wide_bounded(launcher_state.target_directory, directory.c_str(), PATH_CAPACITY);
    make_target_directory_full();
    return launcher_state.target_directory;
}
}  // namespace

TEST(MakeTargetDirectoryFull, MakesTheDirectoryAFullPath) {
    const std::wstring here = current_directory();
    // Three units of "C:\" and PATH_CAPACITY - 4 letters make PATH_CAPACITY - 1 units, which
    // leaves room for just the terminator: the longest path that must still pass.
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
    // An empty directory must end the process rather than become the current directory.
    // EXPECT_EXIT runs the call in a child process, so this one goes on, and the empty pattern
    // leaves the exit code as the only check.
    EXPECT_EXIT(make_target_directory_full(), ABNORMAL_END, "");
    // 4,095 units of relative name: with the current directory in front it cannot fit.
    copy_wide_bounded(launcher_state.target_directory,
                      std::wstring(PATH_CAPACITY - 1, L'a').c_str(), PATH_CAPACITY);
    EXPECT_EXIT(make_target_directory_full(), ABNORMAL_END, "");
}

TEST(ExpandTargetSpec, ThePlansSpecAsTheDefaultOrAsThePackers) {
    SavedField directory(launcher_state.target_directory, PATH_CAPACITY);
    // The plan is a global shared with other tests, so it is copied here and put back at the end.
    const RunPlan saved = run_plan;
    run_plan.spec_source = SpecSource::default_spec;
    copy_wide_bounded(run_plan.target_spec, default_target_spec(), TARGET_SPEC_CAPACITY_UNITS);
    wchar_t expected[PATH_CAPACITY];
    ASSERT_TRUE(expand_path_spec(expected, default_target_spec(), PATH_CAPACITY));
    EXPECT_TRUE(expand_target_spec());
    EXPECT_STREQ(expected, launcher_state.target_directory);

    // A default spec's expansion may fail without a report here: the caller names it.
    copy_wide_bounded(run_plan.target_spec, L"{TEMP}\\x{NOPE}", TARGET_SPEC_CAPACITY_UNITS);
    EXPECT_FALSE(expand_target_spec());

    run_plan.spec_source = SpecSource::packer;
    copy_wide_bounded(run_plan.target_spec, L"{PROGRAM_DIR}\\run_{PID}",
                      TARGET_SPEC_CAPACITY_UNITS);
    // A packer's spec is measured against expand_pack_time_spec, the default one above against
    // expand_path_spec. Both sides expand in this same process, so {PID} gives the same text in
    // each.
    ASSERT_TRUE(expand_pack_time_spec(expected, run_plan.target_spec, PATH_CAPACITY));
    EXPECT_TRUE(expand_target_spec());
    EXPECT_STREQ(expected, launcher_state.target_directory);
    run_plan = saved;
}

TEST(ExpandTargetSpecDeathTest, APackersSpecThatIsNotAPlainFullPathIsNamed) {
    const RunPlan saved = run_plan;
    for (SpecSource source : {SpecSource::packer, SpecSource::default_cache_spec}) {
        run_plan.spec_source = source;
        // In turn: a relative path, a dot component, a placeholder that does not expand, and a
        // bare drive root. The third only returned false under default_spec in the test above;
        // under either pack-time source it must end the process with a message.
        for (const wchar_t* bad :
             {L"rel\\x_{PID}", L"{TEMP}\\..\\x", L"{TEMP}\\x{NOPE}", L"C:\\"}) {
            SCOPED_TRACE(testing::Message() << "'" << bad << "'");
            copy_wide_bounded(run_plan.target_spec, bad, TARGET_SPEC_CAPACITY_UNITS);
            EXPECT_EXIT(expand_target_spec(), ABNORMAL_END, "Error, couldn't runtime expand spec ");
        }
    }
    run_plan = saved;
}

TEST(BuildFreshDirectory, ExpandsTheSpecIntoAFullPath) {
    wchar_t directory[PATH_CAPACITY];
    build_fresh_directory(directory, L"{TEMP}\\.\\fresh_{PID}");
    wchar_t expected[PATH_CAPACITY];
    ASSERT_TRUE(expand_path_spec(expected, L"{TEMP}\\fresh_{PID}", PATH_CAPACITY));
    // The spec under test has a "\.\" that the expected one lacks. Making the expected text full
    // as well leaves the removal of that component as the difference being tested.
    EXPECT_STREQ(full_target_directory_of(expected).c_str(), directory);
}

TEST(BuildFreshDirectoryDeathTest, NamesASpecThatDoesNotExpand) {
    wchar_t directory[PATH_CAPACITY];
    EXPECT_EXIT(build_fresh_directory(directory, L"{TEMP}\\x{NOPE}"), ABNORMAL_END,
                "Error, couldn't runtime expand spec ");
}
