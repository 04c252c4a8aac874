// The image comparison of instance detection, against this test program itself and against
// a running program of another image.
#include <gtest/gtest.h>

#include <windows.h>

#include "launcher/parent_image.h"
#include "packed_launcher.h"
#include "test_driver.h"

namespace {
// Reading another process's memory needs PROCESS_VM_READ; the last check below leaves it out and
// expects false.
constexpr DWORD QUERY_ACCESS = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
}  // namespace

// Uses a real handle from OpenProcess, as for any other process, and not the pseudo handle of
// GetCurrentProcess.
TEST(RunsSameImage, OwnProcessOpenedByIdRunsTheSameImage) {
    HANDLE self = OpenProcess(QUERY_ACCESS, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, self);
    EXPECT_TRUE(runs_same_image(self));
    CloseHandle(self);
}

TEST(RunsSameImage, ProcessOfAnotherImageAndAHandleWithoutReadAccessDoNot) {
    RunRequest request;
    request.program = fixture_path(L"waiting_child_program.exe");
    request.arguments = {L"forever"};
    RunningProgram other = start_program(request);
    ASSERT_TRUE(other.started);
    HANDLE opened = OpenProcess(QUERY_ACCESS, FALSE, other.process_id);
    ASSERT_NE(nullptr, opened);
    EXPECT_FALSE(runs_same_image(opened));
    CloseHandle(opened);
    // The other program has to be running during the comparison, so it is ended only now, before
    // finish_program.
    TerminateProcess(other.process, 0);
    (void)finish_program(other, request);
    // This is the test's own process, whose image does match, so false can come only from the
    // missing access.
    HANDLE query_only = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, query_only);
    EXPECT_FALSE(runs_same_image(query_only));
    CloseHandle(query_only);
}
