// A test fixture for code that works on launcher_state as a parent instance does: every
// test starts and ends with the state before unpacking, nothing stopped.
#pragma once

#include <gtest/gtest.h>

#include "base/launcher_state.h"
#include "base/run_plan.h"

class ParentStateTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        launcher_state.target_directory[0] = L'\0';
        launcher_state.cleanup_enabled = false;
        launcher_state.child_process = nullptr;
        launcher_state.child_process_users = 0;
        launcher_state.child_terminated = false;
        launcher_state.child_status_known = false;
        launcher_state.child_status = 0;
        launcher_state.console_event_ending = false;
        run_plan.main_module = MainModuleKind::library;
        reset_stops();
    }
    // Undoes what a console handler's cleanup stops: the unpacking and later child starts.
    static void reset_stops() {
        launcher_state.child_launch_stopped = false;
        launcher_state.unpacking_stopped = false;
        launcher_state.unpack_stop_requested = false;
    }
};
