// End-to-end sandboxes around a packed launcher.
#include "launcher_sandbox.h"

#include <sstream>

namespace {
// Keeps a packed launcher and its temporary directory inside one scratch directory, so that both
// go with the sandbox. A test packs first, then runs: request points TMP and TEMP at the sandbox
// and unsets the variables listed here, so values inherited from the test's own environment cannot
// reach the launcher. The report functions read key=value lines from the output or from a polled
// file.
const wchar_t* const LAUNCHER_VARIABLES[] = {
    L"ZORBLE_ONEFILE_PARENT", L"ZORBLE_ONEFILE_START", L"ZORBLE_ONEFILE_TIME_US",
    L"ZORBLE_ONEFILE_RANDOM", L"ZORBLE_ONEFILE_DIRECTORY", L"ZORBLE_ORIGINAL_ARGV0",
    L"ZORBLE_ONEFILE_EXECUTABLE"};
}  // namespace

// scratch_ is declared first and so is initialised before the two paths derived from it.
LauncherSandbox::LauncherSandbox()
    : temp_(scratch_ / L"temp"), launcher_(scratch_ / L"apps\\tool.exe") {
    CreateDirectoryW(temp_.c_str(), nullptr);
}

void LauncherSandbox::pack(const std::vector<MemoryEntry>& entries,
                           const LaunchSettings& settings) {
    write_packed_launcher(launcher_, entries, settings);
}

void LauncherSandbox::pack_report_module(const std::wstring& name, std::vector<MemoryEntry> others,
                                         const LaunchSettings& settings) {
    // The report module goes in front because the first entry is the main module.
    std::vector<MemoryEntry> entries = {entry_from_file(name, fixture_path(L"report_module.dll"))};
    entries.insert(entries.end(), others.begin(), others.end());
    pack(entries, settings);
}

RunRequest LauncherSandbox::request(std::vector<std::wstring> arguments) const {
    RunRequest request;
    request.program = launcher_;
    request.arguments = std::move(arguments);
    request.set_variables = {{L"TMP", temp_}, {L"TEMP", temp_}};
    for (const wchar_t* name : LAUNCHER_VARIABLES)
        request.unset_variables.push_back(name);
    return request;
}

RunResult LauncherSandbox::run(std::vector<std::wstring> arguments) const {
    return run_program(request(std::move(arguments)));
}

std::map<std::wstring, bool> LauncherSandbox::temp_entries() const {
    return list_directory(temp_);
}

std::vector<std::string> report_values(const std::string& output, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes only the \n, so the \r of a Windows line end would stay in the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // rfind from position 0 matches only at the line's start: key pid takes 12 from pid=12 but
        // skips ppid=12.
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

std::string report_value(const std::string& output, const std::string& key) {
    std::vector<std::string> values = report_values(output, key);
    return values.empty() ? std::string() : values.front();
}

std::string wait_for_report(const std::wstring& report_file, DWORD limit_ms) {
    constexpr DWORD POLL_MS = 20;
    std::string report = read_file(report_file);
    // Counts only the sleeps, not the time spent reading: a limit of 50 allows three sleeps, 60
    // ms. When the limit runs out, the incomplete report is returned, so callers must check for
    // pid.
    for (DWORD waited = 0; waited < limit_ms && report_value(report, "pid").empty();
         waited += POLL_MS) {
        Sleep(POLL_MS);
        report = read_file(report_file);
    }
    return report;
}
