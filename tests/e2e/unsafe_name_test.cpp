// Entry names that would put a file outside the target directory, in a payload made
// without the packer's checks: each ends the run as damage, before anything is made for
// that entry, and nothing appears outside the target directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "launcher_sandbox.h"
#include "payload_fixture.h"

namespace {
// Every file below root, by its path relative to root.
std::set<std::wstring> file_names(const std::wstring& root) {
    // Only the paths are kept, so comparing two listings shows files that appeared and not files
    // whose bytes changed; the test reads its one user file separately for that.
    std::set<std::wstring> names;
    for (const auto& [name, bytes] : list_tree(root))
        names.insert(name);
    return names;
}
}  // namespace

// Each name runs twice: as the first entry, when the target directory doesn't exist yet, and after
// a valid module, when it does.
TEST(UnsafeEntryName, EndsAsDamageAndWritesNothingOutsideTheTargetDirectory) {
    // The process id keeps a file left by another run from being taken for this one's, which
    // matters most for the check in the root of C:.
    const std::wstring escaped = L"zorble_escaped_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring names[] = {
        L"sub\\..\\..\\" + escaped, L"sub/../../" + escaped, L"..\\" + escaped,
        L"\\" + escaped,            L"/" + escaped,          L"C:" + escaped,
        L"C:\\" + escaped,          L"a\\\\" + escaped,      L"a\\.\\" + escaped,
        escaped + L":stream",       L"es\x01" + escaped,     L"...\\" + escaped,
    };
    for (const std::wstring& name : names) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(narrow(name) + (first ? " as the first entry" : " after the module"));
            LauncherSandbox sandbox;
            std::vector<MemoryEntry> entries;
            if (!first)
                entries.push_back(entry_from_file(L"app.dll", fixture_path(L"report_module.dll")));
            // The bad entry is followed by a good one: if the launcher skipped the bad name and
            // went on, after.txt would show up among the added files.
            entries.push_back(entry_with_text(name, "escaped"));
            entries.push_back(entry_with_text(L"after.txt", "after"));
            sandbox.pack(entries);
            const std::wstring work = sandbox.scratch() / L"work";
            write_file(work + L"\\user file.txt", "mine");
            // Listed after packing and after the user file is written, so that the difference
            // taken later holds only what the run itself made.
            const std::set<std::wstring> before = file_names(sandbox.scratch().path());
            RunRequest request = sandbox.request();
            request.current_directory = work;
            RunResult result = run_program(request);

            ASSERT_TRUE(result.started) << "the launcher did not start";
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(2u, result.exit_status);
            EXPECT_EQ(DECODE_LINE, result.standard_output);
            EXPECT_EQ("", result.standard_error);
            std::set<std::wstring> added;
            for (const std::wstring& file : file_names(sandbox.scratch().path()))
                if (before.count(file) == 0)
                    added.insert(file);
            std::map<std::wstring, bool> temp = sandbox.temp_entries();
            if (first) {
                EXPECT_TRUE(temp.empty()) << "the target directory was made";
                EXPECT_TRUE(added.empty());
            } else if (temp.size() == 1) {
                // The target's name is known only from the listing. Exactly app.dll must be there:
                // it was unpacked before the bad entry was reached, and nothing follows it.
                const std::wstring target = L"temp\\" + temp.begin()->first;
                EXPECT_EQ(std::set<std::wstring>{target + L"\\app.dll"}, added);
            } else {
                ADD_FAILURE() << temp.size() << " entries in the temporary folder";
            }
            // The root of C: lies outside the scratch directory, so the listings above can't show
            // a file made there.
            EXPECT_FALSE(file_exists(L"C:\\" + escaped));
            EXPECT_EQ("mine", read_file(work + L"\\user file.txt"));
        }
    }
}
