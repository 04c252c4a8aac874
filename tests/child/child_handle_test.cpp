// The child's start against a stop on another thread, with real processes: a child made
// while a stop comes is terminated before it runs any of its code, none is made after a
// stop, and one made before is published and resumed.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/launcher_state.h"
#include "child/child_handle.h"
#include "parent_state_test.h"
#include "test_driver.h"

namespace {
constexpr DWORD CHILD_OWN_EXIT_CODE = 7;
constexpr DWORD END_LIMIT_MS = 10000;
constexpr DWORD PARKED_CHECK_MS = 300;

// Shared with the creation procedures, which take no context.
HANDLE release_event = nullptr;   // set before the child starts: a child that runs ends
HANDLE observed_child = nullptr;  // the test's own handle to the child made
std::atomic<int> creations{0};

// A waiting_child_program that ends with CHILD_OWN_EXIT_CODE as soon as it runs, made
// suspended as create_child makes the launcher's child.
PROCESS_INFORMATION create_suspended_waiting_child() {
    ++creations;
    std::wstring program = test_program_directory() + L"fixtures\\waiting_child_program.exe";
    std::wstring line = L"waiting_child_program event " +
                        std::to_wstring(reinterpret_cast<uintptr_t>(release_event)) + L" " +
                        std::to_wstring(CHILD_OWN_EXIT_CODE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &created))
        DuplicateHandle(GetCurrentProcess(), created.hProcess, GetCurrentProcess(), &observed_child,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
    return created;
}

// The console handler's stop lands while the process is being made.
PROCESS_INFORMATION create_while_a_stop_comes() {
    stop_child_launch();
    return create_suspended_waiting_child();
}

DWORD WINAPI publish_through(void* create) {
    create_and_publish_child(reinterpret_cast<PROCESS_INFORMATION (*)()>(create));
    return 0;
}

// Runs create_and_publish_child on a thread of its own, which a stop parks for good.
HANDLE start_publication(PROCESS_INFORMATION (*create)()) {
    return CreateThread(nullptr, 0, publish_through, reinterpret_cast<void*>(create), 0, nullptr);
}

// A parked main thread waits for the end of the process; the test ends it instead.
void end_parked_thread(HANDLE thread) {
    (void)TerminateThread(thread, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, END_LIMIT_MS)) << "a terminated thread ran on";
    CloseHandle(thread);
}

class CreateAndPublishChild : public ParentStateTest {
protected:
    void SetUp() override {
        ParentStateTest::SetUp();
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        release_event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
        observed_child = nullptr;
        creations = 0;
    }
    void TearDown() override {
        if (observed_child != nullptr) {
            (void)TerminateProcess(observed_child, 0xDEAD);  // when a check failed
            CloseHandle(observed_child);
        }
        CloseHandle(release_event);
        ParentStateTest::TearDown();
    }
};
}  // namespace

TEST_F(CreateAndPublishChild, TerminatesAChildMadeWhileAStopComesBeforeItRuns) {
    HANDLE publication = start_publication(create_while_a_stop_comes);
    ASSERT_NE(nullptr, publication);
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(publication, PARKED_CHECK_MS))
        << "the main thread must park after a stop, not go on to wait for a child";
    ASSERT_NE(nullptr, observed_child);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(observed_child, END_LIMIT_MS));
    DWORD exit_code = 0xFFFFFFFF;
    ASSERT_TRUE(GetExitCodeProcess(observed_child, &exit_code));
    // Its event was set before it was made: had it run a single step, it would end with 7.
    EXPECT_EQ(0u, exit_code);
    EXPECT_EQ(nullptr, launcher_state.child_process);  // nothing for a cleanup to find
    EXPECT_EQ(0, launcher_state.child_process_users);
    end_parked_thread(publication);
}

TEST_F(CreateAndPublishChild, MakesNoChildAfterAStop) {
    stop_child_launch();
    HANDLE publication = start_publication(create_suspended_waiting_child);
    ASSERT_NE(nullptr, publication);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(publication, PARKED_CHECK_MS));
    EXPECT_EQ(0, creations.load());
    EXPECT_EQ(nullptr, launcher_state.child_process);
    end_parked_thread(publication);
}

TEST_F(CreateAndPublishChild, PublishesAndResumesAChildWithoutAStop) {
    create_and_publish_child(create_suspended_waiting_child);
    ASSERT_NE(nullptr, observed_child);
    EXPECT_NE(nullptr, launcher_state.child_process);
    EXPECT_EQ(1, launcher_state.child_process_users);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(launcher_state.child_process, END_LIMIT_MS));
    DWORD exit_code = 0;
    ASSERT_TRUE(GetExitCodeProcess(launcher_state.child_process, &exit_code));
    EXPECT_EQ(CHILD_OWN_EXIT_CODE, exit_code);  // it ran: resumed after the publication
    release_child_process();
    EXPECT_EQ(nullptr, launcher_state.child_process);
}
