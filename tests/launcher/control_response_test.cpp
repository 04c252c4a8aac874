// The console event decision: every type, in session 0 and in any other session.
#include <gtest/gtest.h>

#include <windows.h>

#include "launcher/control_response.h"
#include "test_driver.h"

// Each type appears with both values of in_session_zero, so a rule that leaks from logoff to
// another type fails its row. Logoff is the only type whose answer differs between the two:
// CLEAN_UP outside session 0, KEEP_RUNNING in it.
TEST(ControlResponse, LogoffInSessionZeroKeepsTheRunEverythingElseAsBefore) {
    constexpr DWORD UNKNOWN_TYPE = 100;
    struct Case { DWORD type; bool in_session_zero; ControlResponse response; };
    // 3, 4 and 7 lie between and just after the values Windows gives its console events (0, 1, 2,
    // 5 and 6), so a range check in place of exact values would fail here.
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
        // Compared as int so that a failure prints two plain numbers.
        EXPECT_EQ(static_cast<int>(c.response),
                  static_cast<int>(control_response(c.type, c.in_session_zero)));
    }
}

// The child's status passes through only when program_mode and known are both true.
TEST(ExitStatusAfterEvent, OnlyAProgramThatEndedByItselfGivesItsOwnStatus) {
    struct Case { bool program_mode; bool known; DWORD child_status; UINT expected; };
    // 0, 255 and 0xFFFFFFFF all come back unchanged, so no status value may double as a mark for
    // "unknown". With known false, a child_status of 0 must not be reported as success.
    const Case cases[] = {
        {true, true, 255, 255},
        {true, true, 0, 0},
        {true, true, 0xC000013A, 0xC000013A},
        {true, true, 0xFFFFFFFF, 0xFFFFFFFF},
        {true, false, 0, CONSOLE_EVENT_EXIT_STATUS},  // terminated, or never started
        {false, true, 255, CONSOLE_EVENT_EXIT_STATUS},
        {false, false, 7, CONSOLE_EVENT_EXIT_STATUS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.program_mode << ", known " << c.known
                                        << ", status " << c.child_status);
        EXPECT_EQ(c.expected, exit_status_after_event(c.program_mode, c.known, c.child_status));
    }
}

// Wine runs every program in session 1, like a user's desktop on Windows; a test run as a
// service on Windows (session 0) sees true.
TEST(RunsInSessionZero, WineRunsProgramsOutsideSessionZero) {
    // GTEST_SKIP returns from the test, so the expectation below runs under Wine only.
    if (!running_under_wine())
        GTEST_SKIP() << "the session depends on how Windows started the tests";
    EXPECT_FALSE(runs_in_session_zero());
}
