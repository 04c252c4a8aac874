// What the robustness suites accept as the end of a launcher run: the launcher's own
// statuses and message lines, told apart from crashes; and a pool of worker threads.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tlhelp32.h>  // after windows.h, which it needs

#include "base/messages.h"
#include "packed_launcher.h"
#include "test_driver.h"

constexpr DWORD FATAL_STATUS = 2;
constexpr DWORD ABNORMAL_END_STATUS = 0xC0000409;  // the fail-fast end
constexpr DWORD CONTROL_C_EXIT_STATUS = 0xC000013A;

// A status with both top bits set is an error status of the system: an access violation,
// a stack overflow, an unhandled exception. Ending by a console event's default handling
// gives 0 under Wine and CONTROL_C_EXIT_STATUS on Windows; neither is a crash.
inline bool is_crash_status(DWORD status) {
    return (status & 0xC0000000) == 0xC0000000 && status != CONTROL_C_EXIT_STATUS &&
           status != ABNORMAL_END_STATUS;
}

inline bool is_single_line(const std::string& text) {
    size_t end = text.find("\r\n");
    return end != std::string::npos && end + 2 == text.size() &&
           text.find('\n') == end + 1;
}

inline bool starts_with(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The name of the message that standard output or standard error holds as its whole
// content, or empty when the two streams are not exactly one message and nothing else.
// Messages without a code go to standard output, those with a code or a path to standard
// error.
inline std::string launcher_message_kind(const std::string& output, const std::string& error) {
    struct Plain { const char* kind; const char* text; };
    const Plain plain[] = {{"header", HEADER_MESSAGE},
                           {"memory", MEMORY_MESSAGE},
                           {"decode", DECODE_MESSAGE},
                           {"entry-point", ENTRY_POINT_MESSAGE}};
    if (error.empty()) {
        for (const Plain& message : plain)
            if (output == std::string(message.text) + "\r\n")
                return message.kind;
        return {};
    }
    if (!output.empty())
        return {};
    // The entry path is printed as it is: a damaged name may hold a line break of its own.
    if (starts_with(error, "Error, failed to open '") && ends_with(error, "' for writing.\r\n"))
        return "open-for-writing";
    if (!is_single_line(error))
        return {};
    const Plain coded[] = {{"write", WRITE_MESSAGE}, {"launch", LAUNCH_MESSAGE}, {"load", LOAD_MESSAGE}};
    for (const Plain& message : coded)
        if (starts_with(error, std::string(message.text) + " ([Error ") && ends_with(error, ")\r\n"))
            return message.kind;
    return {};
}

// Under heavy load Wine's CreateProcessW now and then fails with its internal error (1359)
// before the new process runs; the launcher then ends with its launch message and that code,
// and the application never ran. A fault of Wine's, told apart from the launcher's own: the
// suites that start many launchers at once count such runs and check the others.
inline bool is_wines_start_fault(const RunResult& result) {
    return result.exit_status == FATAL_STATUS && result.standard_output.empty() &&
           result.standard_error == std::string(LAUNCH_MESSAGE) + " ([Error 1359] " +
                                        system_error_text(ERROR_INTERNAL_ERROR) + ")\r\n";
}

// Runs work(0) .. work(count - 1) on threads workers, each index once.
inline void run_on_threads(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t index = next++; index < count; index = next++)
                work(index);
        });
    for (std::thread& thread : pool)
        thread.join();
}

// A positive number from the environment, or fallback when unset or not a number.
inline size_t count_from_environment(const wchar_t* name, size_t fallback) {
    wchar_t value[32];
    DWORD length = GetEnvironmentVariableW(name, value, 32);
    if (length == 0 || length >= 32)
        return fallback;
    size_t parsed = static_cast<size_t>(wcstoull(value, nullptr, 10));
    return parsed > 0 ? parsed : fallback;
}

// Ids of the running processes of this executable image: the launcher and its child.
inline std::vector<DWORD> processes_of_image(const std::wstring& image) {
    std::vector<DWORD> found;
    for_each_process([&](const PROCESSENTRY32W& entry, HANDLE process) {
        wchar_t path[MAX_PATH * 4];
        DWORD length = MAX_PATH * 4;
        if (QueryFullProcessImageNameW(process, 0, path, &length) && _wcsicmp(path, image.c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    });
    return found;
}

// Waits up to timeout_ms for every process of the image to end; true when none is left.
inline bool wait_for_image_to_end(const std::wstring& image, DWORD timeout_ms) {
    constexpr DWORD POLL_MS = 50;
    for (DWORD waited = 0; waited < timeout_ms; waited += POLL_MS) {
        if (processes_of_image(image).empty())
            return true;
        Sleep(POLL_MS);
    }
    return processes_of_image(image).empty();
}

// Terminates every process of the image; gives how many there were.
inline size_t end_image_processes(const std::wstring& image, UINT exit_status) {
    std::vector<DWORD> ids = processes_of_image(image);
    for (DWORD id : ids) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (process != nullptr) {
            (void)TerminateProcess(process, exit_status);  // it may have just ended
            CloseHandle(process);
        }
    }
    return ids.size();
}

// Waits up to timeout_ms for the launcher, then ends every process of its image and gives
// the launcher a bounded time to go. Gives the number of processes that had to be ended,
// and sets *unkillable when even that did not end the launcher: the caller must then not
// wait for its output, which would never end.
inline size_t bound_run(HANDLE launcher, const std::wstring& image, DWORD timeout_ms, UINT exit_status,
                        bool* unkillable) {
    constexpr DWORD END_WAIT_MS = 10000;
    *unkillable = false;
    if (WaitForSingleObject(launcher, timeout_ms) != WAIT_TIMEOUT)
        return 0;
    size_t ended = end_image_processes(image, exit_status);
    (void)TerminateProcess(launcher, exit_status);  // in case the image path was not matched
    *unkillable = WaitForSingleObject(launcher, END_WAIT_MS) == WAIT_TIMEOUT;
    return ended > 0 ? ended : 1;
}

// The report module and 200 files of 32 KiB of poorly compressible bytes from seed, in ten
// folders: a bundle whose unpacking takes long enough for events to land inside it.
inline std::vector<MemoryEntry> slow_to_unpack_bundle(uint32_t seed) {
    constexpr int BUNDLE_FILES = 200;
    constexpr size_t BUNDLE_FILE_BYTES = 32 * 1024;
    std::vector<MemoryEntry> entries = {entry_from_file(L"app.dll", fixture_path(L"report_module.dll"))};
    uint32_t state = seed;
    for (int file = 0; file < BUNDLE_FILES; ++file) {
        std::string bytes(BUNDLE_FILE_BYTES, '\0');
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;  // poorly compressible
            byte = static_cast<char>(state >> 24);
        }
        entries.push_back(entry_with_text(L"data\\d" + std::to_wstring(file % 10) + L"\\f" +
                                              std::to_wstring(file) + L".bin",
                                          bytes));
    }
    return entries;
}
