// Process start with pipes or files for the standard streams, and console event delivery.
#include "test_driver.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {
// How long a terminated program may take to be gone.
constexpr DWORD TERMINATED_END_LIMIT_MS = 30000;

std::wstring upper(std::wstring text) {
    for (wchar_t& unit : text)
        if (unit >= L'a' && unit <= L'z')
            unit = static_cast<wchar_t>(unit - L'a' + L'A');
    return text;
}

// The environment block of this process with the request's changes; names compare
// without regard to case, as Windows does.
std::wstring build_environment(const RunRequest& request) {
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        size_t equals = text.find(L'=', 1);  // "=C:=C:\x" entries start with '='
        if (equals == std::wstring::npos)
            continue;
        std::wstring name = text.substr(0, equals);
        variables[upper(name)] = {name, text.substr(equals + 1)};
    }
    FreeEnvironmentStringsW(block);
    for (const std::wstring& name : request.unset_variables)
        variables.erase(upper(name));
    for (const auto& [name, value] : request.set_variables)
        variables[upper(name)] = {name, value};
    std::wstring result;
    for (const auto& [key, variable] : variables) {
        result += variable.first + L"=" + variable.second;
        result.push_back(L'\0');
    }
    result.push_back(L'\0');
    return result;
}

// Handles are made uninheritable and handed to the one child they are for through its
// handle list (start_program_once), so a start on another thread can't take them along.
HANDLE open_redirect_file(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An anonymous pipe can't be read with a bounded wait, so the output pipe is a named one
// whose reading end is overlapped; the writing end, the child's, is an ordinary handle.
void make_pipe(HANDLE* read_end, HANDLE* write_end) {
    static std::atomic<unsigned> serial{0};
    std::wstring name = L"\\\\.\\pipe\\zorble-test-driver-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
    *read_end = CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                     FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0,
                                 nullptr);
    if (*read_end == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "the driver could not create an output pipe (error " << GetLastError() << ")";
        *read_end = *write_end = nullptr;
        return;
    }
    *write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*write_end == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "the driver could not open an output pipe (error " << GetLastError() << ")";
        CloseHandle(*read_end);
        *read_end = *write_end = nullptr;
    }
}

// One output pipe, read with overlapped reads so that the wait for its end has a bound and
// a read still pending then can be cancelled. Lives on the heap: a read that a cancel does
// not end in time keeps its buffer, which is then left allocated.
struct OutputReader {
    HANDLE pipe = nullptr;
    std::string* sink = nullptr;
    HANDLE event = nullptr;
    OVERLAPPED overlapped = {};
    char chunk[4096];
    bool pending = false;
    bool ended = false;
};

// Takes the result of the read that has completed.
void collect_read(OutputReader* reader) {
    DWORD got = 0;
    reader->pending = false;
    if (!GetOverlappedResult(reader->pipe, &reader->overlapped, &got, FALSE)) {
        reader->ended = true;  // ERROR_BROKEN_PIPE: every writing end is closed
        return;
    }
    reader->sink->append(reader->chunk, got);
}

// Reads until a read is pending or the pipe has ended.
void read_on(OutputReader* reader) {
    while (!reader->ended && !reader->pending) {
        reader->overlapped = {};
        reader->overlapped.hEvent = reader->event;
        if (ReadFile(reader->pipe, reader->chunk, sizeof reader->chunk, nullptr, &reader->overlapped)) {
            collect_read(reader);
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING)
            reader->pending = true;
        else
            reader->ended = true;  // ERROR_BROKEN_PIPE: every writing end is closed
    }
}

// The handles to wait for: the process (when given) first, then every pending read.
std::vector<HANDLE> wait_handles(HANDLE process, const std::vector<OutputReader*>& readers,
                                 std::vector<OutputReader*>* waited) {
    std::vector<HANDLE> handles;
    waited->clear();
    if (process != nullptr)
        handles.push_back(process);
    for (OutputReader* reader : readers)
        if (reader->pending) {
            handles.push_back(reader->event);
            waited->push_back(reader);
        }
    return handles;
}

ULONGLONG milliseconds_until(ULONGLONG moment) {
    ULONGLONG now = GetTickCount64();
    return moment > now ? moment - now : 0;
}

// Waits for one of the handles until moment; gives the index of the one signalled,
// WAIT_TIMEOUT or WAIT_FAILED.
DWORD wait_until(const std::vector<HANDLE>& handles, ULONGLONG moment) {
    DWORD wait_ms = static_cast<DWORD>(std::min<ULONGLONG>(milliseconds_until(moment), INFINITE - 1));
    if (handles.empty()) {
        Sleep(wait_ms);
        return WAIT_TIMEOUT;
    }
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          wait_ms);
    if (result < WAIT_OBJECT_0 + handles.size())
        return result - WAIT_OBJECT_0;
    return result;
}

// Reads the pipes while the process runs, delivers the request's console event, and ends
// the process at the request's timeout. Gives false when the process could not be ended.
bool wait_for_process(HANDLE process, const RunRequest& request,
                      const std::vector<OutputReader*>& readers, RunResult* result) {
    ULONGLONG started = GetTickCount64();
    bool injected = request.inject_after_ms == INFINITE;
    ULONGLONG inject_at = injected ? 0 : started + request.inject_after_ms;
    ULONGLONG end_at = started + request.timeout_ms;
    std::vector<OutputReader*> waited;
    for (;;) {
        std::vector<HANDLE> handles = wait_handles(process, readers, &waited);
        DWORD signalled = wait_until(handles, injected ? end_at : std::min(inject_at, end_at));
        if (signalled == 0)
            return true;
        if (signalled < handles.size()) {
            collect_read(waited[signalled - 1]);
            read_on(waited[signalled - 1]);
            continue;
        }
        if (signalled != WAIT_TIMEOUT) {
            ADD_FAILURE() << "the driver's wait for " << narrow(request.program) << " failed (error "
                          << GetLastError() << ")";
            return false;
        }
        if (!injected && GetTickCount64() >= inject_at) {
            (void)deliver_console_event(process, request.console_event);  // it may have ended
            injected = true;
            continue;
        }
        if (GetTickCount64() >= end_at)
            break;
    }
    result->timed_out = true;
    (void)TerminateProcess(process, 0xDEAD);  // it may have ended meanwhile
    if (WaitForSingleObject(process, TERMINATED_END_LIMIT_MS) == WAIT_OBJECT_0)
        return true;
    ADD_FAILURE() << narrow(request.program) << " did not end within " << TERMINATED_END_LIMIT_MS
                  << " ms of being terminated";
    return false;
}

// The running processes created at or after started (a FILETIME as 64 bits), by image
// name and id: the candidates for a holder of a pipe, since the driver's own handles go
// to no other child. Other threads' children show too.
// True when every thread of the process is suspended (as a child created suspended and
// never resumed is); asked by suspending each once more and reading the count it had.
bool is_suspended(DWORD process_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool any = false, all = true;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process_id)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == nullptr)
            continue;
        DWORD previous = SuspendThread(thread);
        if (previous != static_cast<DWORD>(-1))
            (void)ResumeThread(thread);  // back to the count it had
        any = true;
        all = all && previous != static_cast<DWORD>(-1) && previous > 0;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return any && all;
}

std::string processes_started_since(ULONGLONG started) {
    std::string list;
    for_each_process([&](const PROCESSENTRY32W& entry, HANDLE process) {
        FILETIME created = {}, exited = {}, kernel = {}, user = {};
        DWORD status = 0;
        if (GetProcessTimes(process, &created, &exited, &kernel, &user) &&
            GetExitCodeProcess(process, &status) && status == STILL_ACTIVE &&
            (static_cast<ULONGLONG>(created.dwHighDateTime) << 32 | created.dwLowDateTime) >= started)
            list += " " + narrow(entry.szExeFile) + " (pid " + std::to_string(entry.th32ProcessID) +
                    (is_suspended(entry.th32ProcessID) ? ", suspended)" : ")");
    });
    return list.empty() ? " none" : list;
}

// Reads the pipes to their end for at most grace_ms. A pipe still open then is held by
// some other process; its read is cancelled and the test fails, naming the program.
void read_to_end(const std::vector<OutputReader*>& readers, const RunRequest& request,
                 ULONGLONG program_started, RunResult* result) {
    ULONGLONG end_at = GetTickCount64() + request.output_end_grace_ms;
    std::vector<OutputReader*> waited;
    for (;;) {
        std::vector<HANDLE> handles = wait_handles(nullptr, readers, &waited);
        if (handles.empty())
            return;
        DWORD signalled = wait_until(handles, end_at);
        if (signalled >= handles.size())
            break;
        collect_read(waited[signalled]);
        read_on(waited[signalled]);
    }
    result->output_held = true;
    // Wine's desktop process, where the run made the prefix's first window, is started
    // with that process's standard error and may outlive the run.
    ADD_FAILURE() << "a process still holds the output pipe of " << narrow(request.program) << " "
                  << request.output_end_grace_ms
                  << " ms after the program ended; the driver stopped reading it. Processes "
                     "started since it started and still running:"
                  << processes_started_since(program_started);
    for (OutputReader* reader : waited) {
        (void)CancelIoEx(reader->pipe, &reader->overlapped);  // it may just have completed
        if (WaitForSingleObject(reader->event, TERMINATED_END_LIMIT_MS) == WAIT_OBJECT_0)
            collect_read(reader);
    }
}

void append_quoted_argument(std::wstring* line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += argument;
        return;
    }
    line->push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        line->append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(unit);
    }
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}
}  // namespace

std::wstring quote_command_line(const std::wstring& argument0,
                                const std::vector<std::wstring>& arguments) {
    // Argument 0 follows simpler rules: quoted when it holds a blank, never escaped.
    std::wstring line = argument0.find_first_of(L" \t") == std::wstring::npos
                            ? argument0
                            : L"\"" + argument0 + L"\"";
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        append_quoted_argument(&line, argument);
    }
    return line;
}

// Makes the child's standard handles inheritable only while this start's CreateProcessW
// runs, under one lock, and hands them over in its handle list: no other start of the test
// program, on whatever thread, can take them to a child of its own (which would hold the
// pipe open after this child has ended), and this child gets nothing else the test holds.
static bool create_process_with_handles(const RunRequest& request, std::wstring& command_line,
                                        std::wstring& environment, STARTUPINFOW startup,
                                        PROCESS_INFORMATION* created) {
    static std::mutex start_lock;
    std::vector<HANDLE> handles;
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError})
        if (handle != nullptr && std::find(handles.begin(), handles.end(), handle) == handles.end())
            handles.push_back(handle);
    STARTUPINFOEXW extended = {};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;  // reset below when no list is given
    std::vector<char> list_memory;
    if (!handles.empty()) {
        SIZE_T list_bytes = 0;
        (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &list_bytes);  // gives the size
        list_memory.resize(list_bytes);
        extended.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
        if (!InitializeProcThreadAttributeList(extended.lpAttributeList, 1, 0, &list_bytes) ||
            !UpdateProcThreadAttribute(extended.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                       nullptr)) {
            ADD_FAILURE() << "the driver could not build a handle list (error " << GetLastError() << ")";
            return false;
        }
    }
    if (handles.empty())
        extended.StartupInfo.cb = sizeof extended.StartupInfo;
    BOOL started = FALSE;
    DWORD error = 0;
    {
        std::lock_guard<std::mutex> guard(start_lock);
        for (HANDLE handle : handles)
            (void)SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        started = CreateProcessW(
            request.program.c_str(), command_line.data(), nullptr, nullptr, !handles.empty(),
            CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS |
                (handles.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT),
            environment.data(),
            request.current_directory.empty() ? nullptr : request.current_directory.c_str(),
            &extended.StartupInfo, created);
        error = started ? 0 : GetLastError();
        for (HANDLE handle : handles)
            (void)SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    if (extended.lpAttributeList != nullptr)
        DeleteProcThreadAttributeList(extended.lpAttributeList);
    SetLastError(error);
    return started != FALSE;
}

static RunningProgram start_program_once(const RunRequest& request) {
    RunningProgram running;
    HANDLE out_write = nullptr, err_write = nullptr;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!request.desktop.empty())
        startup.lpDesktop = const_cast<wchar_t*>(request.desktop.c_str());
    if (!request.no_standard_handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        if (request.stdout_file.empty())
            make_pipe(&running.stdout_read, &out_write);
        else
            out_write = open_redirect_file(request.stdout_file);
        if (request.stderr_file.empty())
            make_pipe(&running.stderr_read, &err_write);
        else
            err_write = open_redirect_file(request.stderr_file);
        startup.hStdInput = nullptr;
        startup.hStdOutput = out_write == INVALID_HANDLE_VALUE ? nullptr : out_write;
        startup.hStdError = err_write == INVALID_HANDLE_VALUE ? nullptr : err_write;
    }
    std::wstring argument0 = request.argument0.empty() ? request.program : request.argument0;
    std::wstring command_line = request.raw_command_line.empty()
                                    ? quote_command_line(argument0, request.arguments)
                                    : request.raw_command_line;
    std::wstring environment = build_environment(request);
    PROCESS_INFORMATION created = {};
    running.started = create_process_with_handles(request, command_line, environment, startup, &created);
    running.start_error = running.started ? 0 : GetLastError();
    // The child holds its own copies; the driver's must close so the pipes can end.
    if (startup.hStdOutput != nullptr)
        CloseHandle(startup.hStdOutput);
    if (startup.hStdError != nullptr)
        CloseHandle(startup.hStdError);
    if (running.started) {
        CloseHandle(created.hThread);
        running.process = created.hProcess;
        running.process_id = created.dwProcessId;
        FILETIME creation = {}, exited = {}, kernel = {}, user = {};
        if (GetProcessTimes(created.hProcess, &creation, &exited, &kernel, &user))
            running.created = static_cast<ULONGLONG>(creation.dwHighDateTime) << 32 | creation.dwLowDateTime;
    }
    return running;
}

RunResult finish_program(RunningProgram& running, const RunRequest& request) {
    RunResult result;
    result.started = running.started;
    result.process_id = running.process_id;
    std::vector<OutputReader*> readers;
    for (auto [pipe, sink] : {std::pair{running.stdout_read, &result.standard_output},
                              std::pair{running.stderr_read, &result.standard_error}}) {
        if (pipe == nullptr)
            continue;
        auto* reader = new OutputReader;
        reader->pipe = pipe;
        reader->sink = sink;
        reader->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readers.push_back(reader);
        read_on(reader);
    }
    bool ended = true;
    if (running.started) {
        ended = wait_for_process(running.process, request, readers, &result);
        GetExitCodeProcess(running.process, &result.exit_status);
        CloseHandle(running.process);
        running.process = nullptr;
    }
    if (ended)
        read_to_end(readers, request, running.created, &result);
    for (OutputReader* reader : readers) {
        if (reader->pending)  // cancelled but not ended: the system may still write the buffer
            continue;
        CloseHandle(reader->pipe);
        CloseHandle(reader->event);
        delete reader;
    }
    running.stdout_read = running.stderr_read = nullptr;
    return result;
}

RunningProgram start_program(const RunRequest& request) {
    constexpr int START_ATTEMPTS = 3;
    RunningProgram running = start_program_once(request);
    for (int attempt = 1; attempt < START_ATTEMPTS && !running.started &&
                          running.start_error == ERROR_INTERNAL_ERROR;
         ++attempt) {
        (void)finish_program(running, request);  // closes the failed start's pipes
        running = start_program_once(request);
    }
    return running;
}

RunResult run_program(const RunRequest& request) {
    RunningProgram running = start_program(request);
    return finish_program(running, request);
}

bool deliver_console_event(HANDLE process, DWORD control_type) {
    // CtrlRoutine lies at the same address in every process of the session.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    if (kernelbase == nullptr)
        return false;
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(kernelbase, "CtrlRoutine")));
    if (routine == nullptr)
        return false;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(control_type)),
                                       0, nullptr);
    if (thread == nullptr)
        return false;
    CloseHandle(thread);
    return true;
}

std::wstring test_program_directory() {
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1);
}

std::string system_error_text(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : std::string();
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    LocalFree(text);
    return result;
}

void for_each_process(const std::function<void(const PROCESSENTRY32W&, HANDLE)>& visit) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        visit(entry, process);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
