// One end-to-end case: a scratch directory with its own temporary directory (TMP and
// TEMP point there, so the target directory lands inside it), a packed launcher, and
// requests that start it from an environment without any ZORBLE_ variable.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "file_tree.h"
#include "packed_launcher.h"
#include "test_driver.h"

class LauncherSandbox {
public:
    LauncherSandbox();
    const ScratchDirectory& scratch() const { return scratch_; }
    const std::wstring& temp() const { return temp_; }
    const std::wstring& launcher() const { return launcher_; }

    // Packs entries into the sandbox's launcher, with the launch settings.
    void pack(const std::vector<MemoryEntry>& entries, const LaunchSettings& settings = {});
    // report_module.dll as the main module name, followed by the other entries.
    void pack_report_module(const std::wstring& name = L"app.dll",
                            std::vector<MemoryEntry> others = {},
                            const LaunchSettings& settings = {});

    RunRequest request(std::vector<std::wstring> arguments = {}) const;
    RunResult run(std::vector<std::wstring> arguments = {}) const;

    // Names in the sandbox's temporary directory.
    std::map<std::wstring, bool> temp_entries() const;

private:
    ScratchDirectory scratch_;
    std::wstring temp_;
    std::wstring launcher_;
};

// Waits until the report module's report in report_file is complete (it ends with the
// pid line), at most limit_ms, and returns what the file holds then.
std::string wait_for_report(const std::wstring& report_file, DWORD limit_ms = 30000);

// The value of "key=value" lines in a report module's output; empty when absent.
std::string report_value(const std::string& output, const std::string& key);
// Every value of such lines, in order.
std::vector<std::string> report_values(const std::string& output, const std::string& key);
