// Process start with pipes or files for the standard streams, and console event delivery.
#include "test_driver.h"

#include <map>
#include <thread>

namespace {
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

HANDLE open_redirect_file(const std::wstring& path) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void make_pipe(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    CreatePipe(read_end, write_end, &inheritable, 0);
    SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
}

void drain(HANDLE pipe, std::string* sink) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        sink->append(chunk, got);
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
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
    }
    std::wstring argument0 = request.argument0.empty() ? request.program : request.argument0;
    std::wstring command_line = request.raw_command_line.empty()
                                    ? quote_command_line(argument0, request.arguments)
                                    : request.raw_command_line;
    std::wstring environment = build_environment(request);
    PROCESS_INFORMATION created = {};
    running.started = CreateProcessW(request.program.c_str(), command_line.data(), nullptr,
                                     nullptr, !request.no_standard_handles,
                                     CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS,
                                     environment.data(),
                                     request.current_directory.empty()
                                         ? nullptr
                                         : request.current_directory.c_str(),
                                     &startup, &created) != 0;
    running.start_error = running.started ? 0 : GetLastError();
    // The child holds its own copies; the driver's must close so the pipes can end.
    if (out_write != nullptr)
        CloseHandle(out_write);
    if (err_write != nullptr)
        CloseHandle(err_write);
    if (running.started) {
        CloseHandle(created.hThread);
        running.process = created.hProcess;
        running.process_id = created.dwProcessId;
    }
    return running;
}

RunResult finish_program(RunningProgram& running, const RunRequest& request) {
    RunResult result;
    result.started = running.started;
    result.process_id = running.process_id;
    std::thread out_reader, err_reader;
    if (running.stdout_read != nullptr)
        out_reader = std::thread(drain, running.stdout_read, &result.standard_output);
    if (running.stderr_read != nullptr)
        err_reader = std::thread(drain, running.stderr_read, &result.standard_error);
    if (running.started) {
        DWORD waited = 0;
        if (request.inject_after_ms != INFINITE) {
            if (WaitForSingleObject(running.process, request.inject_after_ms) == WAIT_TIMEOUT)
                deliver_console_event(running.process, request.console_event);
            waited = request.inject_after_ms;
        }
        DWORD remaining = request.timeout_ms > waited ? request.timeout_ms - waited : 0;
        if (WaitForSingleObject(running.process, remaining) == WAIT_TIMEOUT) {
            result.timed_out = true;
            TerminateProcess(running.process, 0xDEAD);
            WaitForSingleObject(running.process, INFINITE);
        }
        GetExitCodeProcess(running.process, &result.exit_status);
        CloseHandle(running.process);
        running.process = nullptr;
    }
    if (out_reader.joinable())
        out_reader.join();
    if (err_reader.joinable())
        err_reader.join();
    if (running.stdout_read != nullptr)
        CloseHandle(running.stdout_read);
    if (running.stderr_read != nullptr)
        CloseHandle(running.stderr_read);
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

bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
