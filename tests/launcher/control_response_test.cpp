// The console event decision: every type, in session 0 and in any other session.
#include <gtest/gtest.h>

#include <windows.h>

#include "launcher/control_response.h"
#include "test_driver.h"

TEST(ControlResponse, LogoffInSessionZeroKeepsTheRunEverythingElseAsBefore) {
    constexpr DWORD UNKNOWN_TYPE = 100;
    struct Case { DWORD type; bool in_session_zero; ControlResponse response; };
    const Case cases[] = {
        {CTRL_C_EVENT, false, ControlResponse::CLEAN_UP},
        {CTRL_C_EVENT, true, ControlResponse::CLEAN_UP},
        {CTRL_BREAK_EVENT, false, ControlResponse::CLEAN_UP},
        {CTRL_BREAK_EVENT, true, ControlResponse::CLEAN_UP},
        {CTRL_CLOSE_EVENT, false, ControlResponse::CLEAN_UP},
        {CTRL_CLOSE_EVENT, true, ControlResponse::CLEAN_UP},
        {3, false, ControlResponse::PASS_ON},
        {3, true, ControlResponse::PASS_ON},
        {4, false, ControlResponse::PASS_ON},
        {4, true, ControlResponse::PASS_ON},
        {CTRL_LOGOFF_EVENT, false, ControlResponse::CLEAN_UP},
        {CTRL_LOGOFF_EVENT, true, ControlResponse::KEEP_RUNNING},
        {CTRL_SHUTDOWN_EVENT, false, ControlResponse::CLEAN_UP},
        {CTRL_SHUTDOWN_EVENT, true, ControlResponse::CLEAN_UP},
        {7, false, ControlResponse::PASS_ON},
        {7, true, ControlResponse::PASS_ON},
        {UNKNOWN_TYPE, false, ControlResponse::PASS_ON},
        {UNKNOWN_TYPE, true, ControlResponse::PASS_ON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.type << ", session 0: " << c.in_session_zero);
        EXPECT_EQ(static_cast<int>(c.response),
                  static_cast<int>(control_response(c.type, c.in_session_zero)));
    }
}

// Wine runs every program in session 1, like a user's desktop on Windows; a test run as a
// service on Windows (session 0) sees true.
TEST(RunsInSessionZero, WineRunsProgramsOutsideSessionZero) {
    if (!running_under_wine())
        GTEST_SKIP() << "the session depends on how Windows started the tests";
    EXPECT_FALSE(runs_in_session_zero());
}
