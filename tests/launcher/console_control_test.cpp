// The console control handler's choice of events, on real directories: which events clean
// up, and that nothing is deleted before cleanup is enabled. No child runs here; the
// handler's part in the child's protocol is tested with the cleanup (tests/child).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/launcher_state.h"
#include "file_tree.h"
#include "launcher/console_control.h"
#include "parent_state_test.h"
#include "paths/wide_buffer.h"

namespace {
void make_target_tree(const std::wstring& target) {
    write_file(target + L"\\main.dll", "module");
    write_file(target + L"\\lib\\data\\table.bin", "table");
}

void set_target_directory(const std::wstring& path) {
    copy_wide_bounded(launcher_state.target_directory, path.c_str(), PATH_CAPACITY);
}

using ConsoleControlHandler = ParentStateTest;
}  // namespace

TEST_F(ConsoleControlHandler, ReturnsFalseAndCleansUpForTheFiveEventsOnly) {
    struct Case { DWORD control_type; bool cleans_up; };
    const Case cases[] = {
        {CTRL_C_EVENT, true},       {CTRL_BREAK_EVENT, true},    {CTRL_CLOSE_EVENT, true},
        {3, false},                 {4, false},                  {CTRL_LOGOFF_EVENT, true},
        {CTRL_SHUTDOWN_EVENT, true}, {7, false},                 {8, false},
        {0xFFFFFFFF, false},
    };
    ScratchDirectory scratch;
    launcher_state.cleanup_enabled = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control type " << c.control_type);
        const std::wstring target = scratch / (L"target_" + std::to_wstring(c.control_type));
        make_target_tree(target);
        set_target_directory(target);
        reset_stops();
        EXPECT_FALSE(console_control_handler(c.control_type));
        EXPECT_EQ(c.cleans_up, !directory_exists(target));
        // Nothing is unpacked and no child started after a cleanup.
        EXPECT_EQ(c.cleans_up, launcher_state.unpacking_stopped);
        EXPECT_EQ(c.cleans_up, launcher_state.child_launch_stopped);
    }
}

TEST_F(ConsoleControlHandler, DeletesNothingBeforeCleanupIsEnabled) {
    const DWORD cleaning_types[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                    CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    const auto before = list_tree(target);
    set_target_directory(target);
    for (DWORD control_type : cleaning_types) {
        SCOPED_TRACE(testing::Message() << "control type " << control_type);
        EXPECT_FALSE(console_control_handler(control_type));
        EXPECT_EQ(before, list_tree(target));
    }
}

namespace {
// One path for the test and the death test's own process, which runs the test again.
std::wstring fixed_scratch(const wchar_t* name) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + name;
}

using ConsoleEventEntryDeathTest = ParentStateTest;
}  // namespace

// The registered handler cleans up and then ends the process itself, with the status the
// default handling gives on Windows, rather than returning to the default handling.
TEST_F(ConsoleEventEntryDeathTest, EndsTheProcessWithControlCExitAfterTheCleanup) {
    const DWORD cleaning_types[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                    CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};
    const std::wstring root = fixed_scratch(L"zorble_event_entry_test");
    const std::wstring canary = root + L"\\beside.txt";
    for (DWORD control_type : cleaning_types) {
        SCOPED_TRACE(testing::Message() << "control type " << control_type);
        const std::wstring target = root + L"\\target";
        make_target_tree(target);
        write_file(canary, "stay");
        set_target_directory(target);
        launcher_state.cleanup_enabled = true;
        EXPECT_EXIT(console_event_entry(control_type),
                    testing::ExitedWithCode(static_cast<int>(CONSOLE_EVENT_EXIT_STATUS)), "");
        EXPECT_FALSE(directory_exists(target));
        EXPECT_EQ("stay", read_file(canary));
    }
    remove_tree(root);
}

TEST_F(ConsoleControlHandler, EntryAnswersTheOtherTypesWithoutEndingTheProcess) {
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    const auto before = list_tree(target);
    set_target_directory(target);
    launcher_state.cleanup_enabled = true;
    for (DWORD control_type : {3u, 4u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "control type " << control_type);
        EXPECT_FALSE(console_event_entry(control_type));
        EXPECT_EQ(before, list_tree(target));
    }
}
