// The cleanup on real directories and real child processes. The child's handle is
// published and waited for by the shipped create_and_publish_child and wait_for_child,
// with the cleanup on other threads as the console handler runs it.
#include <gtest/gtest.h>

#include <windows.h>

#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/launcher_state.h"
#include "child/child_handle.h"
#include "child/cleanup.h"
#include "child/launch.h"
#include "file_tree.h"
#include "launcher/console_control.h"
#include "parent_state_test.h"
#include "paths/wide_buffer.h"
#include "test_driver.h"

namespace {
constexpr DWORD CHILD_OWN_EXIT_CODE = 7;

std::wstring fixture_path(const wchar_t* name) {
    return test_program_directory() + L"fixtures\\" + name;
}

// A tree with files at several depths and an empty directory.
void make_target_tree(const std::wstring& target) {
    write_file(target + L"\\main.dll", "module");
    write_file(target + L"\\lib\\helper.dll", std::string(70000, 'h'));
    write_file(target + L"\\lib\\data\\deep\\table.bin", "table");
    CreateDirectoryW((target + L"\\empty").c_str(), nullptr);
}

// Neighbours that a deletion of the target must leave alone, among them one whose name
// starts with the target's.
struct Neighbours {
    explicit Neighbours(const ScratchDirectory& scratch)
        : file(scratch / L"bystander.txt"), directory(scratch / L"target_sibling") {
        write_file(file, "stay");
        write_file(directory + L"\\inside.txt", "stay too");
    }
    void expect_untouched() const {
        EXPECT_EQ("stay", read_file(file));
        EXPECT_EQ("stay too", read_file(directory + L"\\inside.txt"));
    }
    std::wstring file;
    std::wstring directory;
};

void set_target_directory(const std::wstring& path) {
    copy_wide_bounded(launcher_state.target_directory, path.c_str(), PATH_CAPACITY);
}

// How many handles, in all processes, refer to the object behind this one.
ULONG handle_count(HANDLE handle) {
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    PUBLIC_OBJECT_BASIC_INFORMATION information = {};
    ULONG length = 0;
    if (query == nullptr ||
        query(handle, ObjectBasicInformation, &information, sizeof information, &length) != 0)
        return 0;
    return information.HandleCount;
}

// A waiting_child_program process. The test keeps its own handle, the observer, and
// hands out duplicates to publish; a child still running at the end is terminated.
class WaitingChild {
public:
    // With release_event, the child ends with CHILD_OWN_EXIT_CODE once the event is set;
    // without it, the child sleeps until it is terminated.
    explicit WaitingChild(HANDLE release_event) {
        std::wstring program = fixture_path(L"waiting_child_program.exe");
        std::wstring line = L"waiting_child_program ";
        if (release_event == nullptr)
            line += L"forever";
        else
            line += L"event " + std::to_wstring(reinterpret_cast<uintptr_t>(release_event)) +
                    L" " + std::to_wstring(CHILD_OWN_EXIT_CODE);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION created = {};
        started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &created);
        if (started_) {
            CloseHandle(created.hThread);
            observer_ = created.hProcess;
        }
    }
    ~WaitingChild() {
        if (observer_ == nullptr)
            return;
        if (WaitForSingleObject(observer_, 0) == WAIT_TIMEOUT)
            TerminateProcess(observer_, 0xDEAD);
        CloseHandle(observer_);
    }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    bool started() const { return started_; }
    HANDLE observer() const { return observer_; }
    HANDLE duplicate() const {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), observer_, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return copy;
    }

private:
    bool started_ = false;
    HANDLE observer_ = nullptr;
};

HANDLE make_inheritable_event(bool signalled) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateEventW(&inheritable, TRUE, signalled, nullptr);
}

// What create_child would have made: create_and_publish_child takes a procedure without
// context, so the handles wait here. The process is already running; the thread handle
// is a fresh suspended thread of this process, which the publication resumes and which
// ends at once.
PROCESS_INFORMATION prepared_child = {};

DWORD WINAPI end_at_once(void*) {
    return 0;
}

PROCESS_INFORMATION take_prepared_child() {
    PROCESS_INFORMATION child = prepared_child;
    prepared_child = {};
    return child;
}

// Publishes the child as launch_child does, through the shipped procedure.
void publish_child_process(HANDLE child) {
    prepared_child.hProcess = child;
    prepared_child.hThread = CreateThread(nullptr, 0, end_at_once, nullptr, CREATE_SUSPENDED,
                                          nullptr);
    create_and_publish_child(take_prepared_child);
}

int child_process_users() {
    AcquireSRWLockExclusive(&launcher_state.child_process_lock);
    int users = launcher_state.child_process_users;
    ReleaseSRWLockExclusive(&launcher_state.child_process_lock);
    return users;
}

// Far beyond the grace time: reached only when no cleanup ends the child, and then the
// test fails instead of waiting for ever.
constexpr DWORD SAFETY_LIMIT_MS = 60000;

// Ends the observed child through the test's own handle when the main thread's wait is
// not over within the safety limit, since wait_for_child itself has no limit.
class Watchdog {
public:
    explicit Watchdog(const WaitingChild& observed)
        : observer_(observed.observer()), finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = CreateThread(nullptr, 0, watch, this, 0, nullptr);
    }
    ~Watchdog() {
        SetEvent(finished_);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread_, SAFETY_LIMIT_MS)) << "the watchdog hung";
        CloseHandle(thread_);
        CloseHandle(finished_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool fired() const { return fired_; }

private:
    static DWORD WINAPI watch(void* self) {
        auto* dog = static_cast<Watchdog*>(self);
        if (WaitForSingleObject(dog->finished_, SAFETY_LIMIT_MS) == WAIT_TIMEOUT) {
            dog->fired_ = true;
            TerminateProcess(dog->observer_, 0xDEAD);
        }
        return 0;
    }
    HANDLE observer_;
    HANDLE finished_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> fired_{false};
};

// The main thread's part of launch_child, the shipped wait_for_child, under a watchdog.
DWORD wait_for_child_within_limit(const WaitingChild& observed) {
    Watchdog watchdog(observed);
    DWORD exit_code = wait_for_child();
    EXPECT_FALSE(watchdog.fired()) << "no cleanup ended the child";
    return exit_code;
}

// The system's thread for one console control event; its exit code is the handler's result.
DWORD WINAPI deliver_event(void* control_type) {
    return static_cast<DWORD>(
        console_control_handler(static_cast<DWORD>(reinterpret_cast<uintptr_t>(control_type))));
}

HANDLE start_event_thread(DWORD control_type) {
    return CreateThread(nullptr, 0, deliver_event,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(control_type)), 0, nullptr);
}

// Joins the thread and gives what the handler returned on it.
DWORD join_event_thread(HANDLE thread) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, SAFETY_LIMIT_MS))
        << "a console event's handler did not return";
    DWORD result = 0xFFFFFFFF;
    (void)GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    return result;
}

void expect_handle_let_go(const WaitingChild& child) {
    EXPECT_EQ(nullptr, launcher_state.child_process);
    EXPECT_EQ(0, launcher_state.child_process_users);
    EXPECT_EQ(1u, handle_count(child.observer()));  // only the observer is left open
}

using CleanupChildAndDirectory = ParentStateTest;
using CleanupChildAndDirectoryWithChild = ParentStateTest;
}  // namespace

TEST_F(CleanupChildAndDirectory, DeletesTheWholeTreeAndNothingBesideIt) {
    ScratchDirectory scratch;
    Neighbours neighbours(scratch);
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    set_target_directory(target);
    launcher_state.cleanup_enabled = true;
    cleanup_child_and_directory();
    EXPECT_FALSE(directory_exists(target));
    EXPECT_FALSE(file_exists(target));
    neighbours.expect_untouched();
}

TEST_F(CleanupChildAndDirectory, DeletesNothingWhileCleanupIsNotEnabled) {
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    const auto before = list_tree(target);
    set_target_directory(target);
    cleanup_child_and_directory();
    EXPECT_EQ(before, list_tree(target));
    EXPECT_TRUE(directory_exists(target + L"\\empty"));
}

TEST_F(CleanupChildAndDirectory, ReturnsWhenTheDirectoryIsAlreadyGone) {
    ScratchDirectory scratch;
    Neighbours neighbours(scratch);
    const std::wstring target = scratch / L"target";
    set_target_directory(target);
    launcher_state.cleanup_enabled = true;
    cleanup_child_and_directory();
    EXPECT_FALSE(directory_exists(target));
    neighbours.expect_untouched();
    EXPECT_EQ(2u, list_directory(scratch.path()).size());
}

// The units behind the path's NUL need not be zero: here they spell a second path,
// which the shell would delete too if it saw it.
TEST_F(CleanupChildAndDirectory, IgnoresWhatFollowsTheTargetDirectorysNul) {
    ScratchDirectory scratch;
    Neighbours neighbours(scratch);
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    set_target_directory(target);
    wchar_t* behind = launcher_state.target_directory + target.size() + 1;
    copy_wide_bounded(behind, neighbours.directory.c_str(), neighbours.directory.size() + 1);
    behind[neighbours.directory.size() + 1] = L'\0';
    launcher_state.cleanup_enabled = true;
    cleanup_child_and_directory();
    EXPECT_FALSE(directory_exists(target));
    neighbours.expect_untouched();
}

// Another start's sweep looks into a directory with DELETE access and no delete sharing, so
// a removal at that moment fails; a cache fill's writability probe went through plain
// RemoveDirectoryW once and then stood in the way of the unpack. The retries wait it out.
TEST(DeleteDirectoryWithRetries, RemovesADirectoryOnceAnotherHandleWithoutDeleteSharingIsClosed) {
    ScratchDirectory scratch;
    Neighbours neighbours(scratch);
    const std::wstring probe = scratch / L"probe.work-1-0000000000000001";
    ASSERT_TRUE(CreateDirectoryW(probe.c_str(), nullptr));
    HANDLE look = CreateFileW(probe.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, look);
    ASSERT_FALSE(RemoveDirectoryW(probe.c_str())) << "the premise: a plain removal fails now";
    HANDLE closer = CreateThread(
        nullptr, 0,
        [](void* handle) -> DWORD {
            Sleep(300);
            CloseHandle(static_cast<HANDLE>(handle));
            return 0;
        },
        look, 0, nullptr);
    ASSERT_NE(nullptr, closer);
    delete_directory_with_retries(probe.c_str());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer, 10000)) << "the closing thread hung";
    CloseHandle(closer);
    EXPECT_FALSE(directory_exists(probe));
    neighbours.expect_untouched();
}

// A target directory of full length leaves no room for the second NUL inside its own
// buffer; the cleanup must neither end abnormally nor write past it.
TEST_F(CleanupChildAndDirectory, TakesATargetDirectoryOfFullLength) {
    std::wstring target = L"C:\\";
    target.append(PATH_CAPACITY - 1 - target.size(), L'a');
    set_target_directory(target);
    const wchar_t guard = L'#';
    launcher_state.main_module_path[0] = guard;  // the field right behind target_directory
    launcher_state.cleanup_enabled = true;
    cleanup_child_and_directory();
    EXPECT_EQ(target, launcher_state.target_directory);
    EXPECT_EQ(guard, launcher_state.main_module_path[0]);
    launcher_state.main_module_path[0] = L'\0';
}

// The cleanup runs in a program of its own, so that its streams and status are seen; this
// process holds a file of the tree open without sharing.
TEST_F(CleanupChildAndDirectory, GivesUpSilentlyOnAFileHeldOpenByAnotherProcess) {
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    const std::wstring held_path = target + L"\\lib\\data\\deep\\table.bin";
    HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    RunRequest request;
    request.program = fixture_path(L"cleanup_program.exe");
    request.arguments = {target};
    RunResult result = run_program(request);
    CloseHandle(held);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(0u, result.exit_status);
    EXPECT_EQ("", result.standard_output);
    EXPECT_EQ("", result.standard_error);
    EXPECT_TRUE(directory_exists(target));
    EXPECT_EQ("table", read_file(held_path));
}

// A console event while the main thread waits: the child outlives its 5,000 ms and is
// terminated with 0 through the handle the main thread still waits on. The child step
// runs although cleanup_enabled is false, and then nothing is deleted.
TEST_F(CleanupChildAndDirectoryWithChild, TerminatesAChildThatOutlivesTheGraceTime) {
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    set_target_directory(target);
    WaitingChild child(nullptr);
    ASSERT_TRUE(child.started());
    publish_child_process(child.duplicate());
    HANDLE event_thread = start_event_thread(CTRL_C_EVENT);
    DWORD exit_code = wait_for_child_within_limit(child);
    EXPECT_EQ(static_cast<DWORD>(FALSE), join_event_thread(event_thread));
    EXPECT_EQ(TERMINATED_CHILD_EXIT_CODE, exit_code);
    EXPECT_TRUE(launcher_state.child_terminated);
    EXPECT_FALSE(launcher_state.child_status_known) << "a terminated child has no status of its own";
    expect_handle_let_go(child);
    EXPECT_TRUE(directory_exists(target + L"\\lib\\data\\deep"));
}

// The child is released only once the cleanup holds its handle, so the cleanup is in (or
// about to enter) its wait when the child ends.
TEST_F(CleanupChildAndDirectoryWithChild, KeepsTheExitCodeOfAChildThatEndsInTime) {
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    set_target_directory(target);
    launcher_state.cleanup_enabled = true;
    HANDLE release = make_inheritable_event(false);
    WaitingChild child(release);
    ASSERT_TRUE(child.started());
    publish_child_process(child.duplicate());
    HANDLE event_thread = start_event_thread(CTRL_BREAK_EVENT);
    while (child_process_users() < 2 && WaitForSingleObject(event_thread, 1) == WAIT_TIMEOUT)
        continue;  // the cleanup has not taken the handle yet
    SetEvent(release);
    DWORD exit_code = wait_for_child_within_limit(child);
    EXPECT_EQ(static_cast<DWORD>(FALSE), join_event_thread(event_thread));
    CloseHandle(release);
    EXPECT_EQ(CHILD_OWN_EXIT_CODE, exit_code);
    EXPECT_FALSE(launcher_state.child_terminated);
    EXPECT_TRUE(launcher_state.child_status_known);
    EXPECT_EQ(CHILD_OWN_EXIT_CODE, launcher_state.child_status);
    expect_handle_let_go(child);
    EXPECT_FALSE(directory_exists(target));
}

// An interrupt and then the console being closed while the main thread waits: both
// cleanups wait and terminate through the open handle, which is closed once, at the end.
TEST_F(CleanupChildAndDirectoryWithChild, TwoEventsWhileTheMainThreadWaitsShareTheHandle) {
    ScratchDirectory scratch;
    const std::wstring target = scratch / L"target";
    make_target_tree(target);
    set_target_directory(target);
    launcher_state.cleanup_enabled = true;
    WaitingChild child(nullptr);
    ASSERT_TRUE(child.started());
    publish_child_process(child.duplicate());
    HANDLE interrupt = start_event_thread(CTRL_C_EVENT);
    HANDLE close = start_event_thread(CTRL_CLOSE_EVENT);
    DWORD exit_code = wait_for_child_within_limit(child);
    EXPECT_EQ(static_cast<DWORD>(FALSE), join_event_thread(interrupt));
    EXPECT_EQ(static_cast<DWORD>(FALSE), join_event_thread(close));
    EXPECT_EQ(TERMINATED_CHILD_EXIT_CODE, exit_code);
    expect_handle_let_go(child);
    EXPECT_FALSE(directory_exists(target));
}

// Three users race for one handle in every order the scheduler finds: two cleanups and
// the main thread's wait. Each round publishes a fresh duplicate of a child that has
// ended, so the rounds cost no process start.
TEST_F(CleanupChildAndDirectoryWithChild, ClosesTheHandleOnceWhateverThreadLetsGoLast) {
    constexpr int ROUNDS = 100;
    HANDLE release = make_inheritable_event(true);
    WaitingChild child(release);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.observer(), SAFETY_LIMIT_MS))
        << "a released child did not end";
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        reset_stops();  // the last round's handlers stopped later launches
        publish_child_process(child.duplicate());
        HANDLE first = start_event_thread(CTRL_C_EVENT);
        HANDLE second = start_event_thread(CTRL_SHUTDOWN_EVENT);
        DWORD exit_code = wait_for_child_within_limit(child);
        EXPECT_EQ(static_cast<DWORD>(FALSE), join_event_thread(first));
        EXPECT_EQ(static_cast<DWORD>(FALSE), join_event_thread(second));
        EXPECT_EQ(CHILD_OWN_EXIT_CODE, exit_code);
        expect_handle_let_go(child);
        if (testing::Test::HasFailure())
            break;
    }
    CloseHandle(release);
}

namespace {
using ConsoleEventEntryWithChildDeathTest = ParentStateTest;

// In the death test's own process: a published child that has ended with its own code
// (released at once) or that sleeps, then the registered handler's entry for Ctrl+C.
void end_run_by_console_event(bool program_mode, bool child_ends) {
    run_plan.main_module = program_mode ? MainModuleKind::program : MainModuleKind::library;
    HANDLE release = make_inheritable_event(true);
    WaitingChild* child = new WaitingChild(child_ends ? release : nullptr);  // ends with us
    if (child_ends)
        (void)WaitForSingleObject(child->observer(), SAFETY_LIMIT_MS);
    publish_child_process(child->duplicate());
    (void)console_event_entry(CTRL_C_EVENT);
}
}  // namespace

// The status the process ends with after the handler's cleanup: the program's own when it
// ended by itself in program mode, the event's for a terminated program and in DLL mode.
TEST_F(ConsoleEventEntryWithChildDeathTest, EndsWithTheProgramsStatusOnlyWhenItEndedByItself) {
    EXPECT_EXIT(end_run_by_console_event(true, true),
                testing::ExitedWithCode(static_cast<int>(CHILD_OWN_EXIT_CODE)), "");
    EXPECT_EXIT(end_run_by_console_event(false, true),
                testing::ExitedWithCode(static_cast<int>(CONSOLE_EVENT_EXIT_STATUS)), "");
    EXPECT_EXIT(end_run_by_console_event(true, false),
                testing::ExitedWithCode(static_cast<int>(CONSOLE_EVENT_EXIT_STATUS)), "");
}
