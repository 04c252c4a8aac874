// The test driver itself: a child gets no handle of the test but its own standard
// handles, and a pipe that some other process holds open fails the test in bounded time.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "packed_launcher.h"
#include "launcher_sandbox.h"
#include "test_driver.h"

namespace {
constexpr DWORD HOLDER_LINGER_MS = 60000;  // the holder goes by itself if the test is gone
constexpr DWORD SHORT_GRACE_MS = 2000;
constexpr DWORD END_WAIT_MS = 20000;

RunRequest waiting_child(std::vector<std::wstring> arguments) {
    RunRequest request;
    request.program = fixture_path(L"waiting_child_program.exe");
    request.arguments = std::move(arguments);
    return request;
}
}  // namespace

TEST(TestDriver, GivesTheChildNoInheritableHandleOfTheTest) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    RunRequest request = waiting_child({L"forever"});
    RunningProgram running = start_program(request);
    ASSERT_TRUE(running.started);
    CloseHandle(write_end);
    DWORD available = 0;
    BOOL open = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
    DWORD error = GetLastError();
    CloseHandle(read_end);
    EXPECT_FALSE(open) << "the child holds the test's inheritable pipe end";
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), error);
    ASSERT_TRUE(TerminateProcess(running.process, 7));
    RunResult result = finish_program(running, request);
    EXPECT_EQ(7u, result.exit_status);
    EXPECT_FALSE(result.output_held);
}

TEST(TestDriver, FailsNamingTheCauseWhenAnotherProcessHoldsTheOutputPipe) {
    RunRequest request = waiting_child({L"hand-on", std::to_wstring(HOLDER_LINGER_MS)});
    request.output_end_grace_ms = SHORT_GRACE_MS;
    RunResult result;
    ULONGLONG began = GetTickCount64();
    EXPECT_NONFATAL_FAILURE(result = run_program(request),
                            "a process still holds the output pipe of ");
    ULONGLONG took = GetTickCount64() - began;
    EXPECT_TRUE(result.output_held);
    EXPECT_EQ(0u, result.exit_status);
    EXPECT_GE(took, SHORT_GRACE_MS) << "the driver gave up before the grace time";
    // The line was read while the pipe was open, before the driver gave up on it.
    std::string holder = report_value(result.standard_output, "holder");
    ASSERT_FALSE(holder.empty()) << result.standard_output;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(holder));
    ASSERT_NE(nullptr, process) << "the holder ended before the driver gave up";
    EXPECT_TRUE(TerminateProcess(process, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, END_WAIT_MS)) << "the holder did not end";
    CloseHandle(process);
}
