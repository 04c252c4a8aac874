// Own path and normalisation: the prefix rules, final paths of real files, short
// directory parts and the two cached own paths.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "file_tree.h"
#include "paths/exe_path.h"
#include "paths/wide_buffer.h"
#include "saved_field.h"

namespace {
// Runs the in-place path operations on buffers filled with this unit and compares the results with
// paths asked from Windows directly. run_in_place gives an operation a stated capacity and looks
// at the guard units behind it, so a write past the end shows as a changed '#'. The tests on real
// files build their expected text with short_path and final_path instead of fixed strings, because
// it depends on the volume and the scratch folder. The get_exe_path tests work on the caches in
// the shared launcher_state.
constexpr wchar_t GUARD = L'#';
constexpr size_t GUARD_UNITS = 8;
constexpr wchar_t LONG_DIRECTORY[] = L"Long Directory Name";
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

using PathOperation = void (*)(wchar_t*, size_t);

struct Outcome {
    std::wstring path;
    bool guard_intact = false;
};

// Runs the in-place operation on a buffer of exactly capacity units and guard units
// after it.
Outcome run_in_place(PathOperation operation, const std::wstring& path, size_t capacity) {
    Outcome outcome;
    // A path of capacity units has no room for its NUL, hence >=. The early return leaves
    // guard_intact false, so the caller's check fails as well.
    if (path.size() >= capacity) {
        ADD_FAILURE() << "the path does not fit its own buffer";
        return outcome;
    }
    std::vector<wchar_t> buffer(capacity + GUARD_UNITS, GUARD);
    wmemcpy(buffer.data(), path.c_str(), path.size() + 1);
    operation(buffer.data(), capacity);
    // wcsnlen stops at capacity, so a result that lost its NUL comes back with capacity units
    // instead of running into the guard.
    outcome.path = std::wstring(buffer.data(), wcsnlen(buffer.data(), capacity));
    outcome.guard_intact = true;
    for (size_t i = capacity; i < buffer.size(); ++i)
        outcome.guard_intact = outcome.guard_intact && buffer[i] == GUARD;
    return outcome;
}

// The capacity that the text and its NUL need, no more.
size_t tight(const std::wstring& path) {
    return path.size() + 1;
}

// The system's short form, or "<none>".
std::wstring short_path(const std::wstring& path) {
    DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0)
        return L"<none>";
    // Asked without a buffer, the system counts the NUL; the second call returns the length
    // without it, so resize drops one unit: for C:\ab 6 are needed and 5 stay.
    std::wstring result(needed, L'\0');
    DWORD length = GetShortPathNameW(path.c_str(), result.data(), needed);
    result.resize(length);
    return result;
}

// The system's final path of an existing file, as it gives it.
std::wstring final_path(const std::wstring& path) {
    // Access 0 is enough to ask for a file's name, and the wide sharing lets the open succeed
    // while others use the file. Directories are not opened this way: that would take
    // FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE |
                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"<cannot open>";
    std::wstring result(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, result.data(), 32768, 0);
    CloseHandle(file);
    result.resize(length);
    return result;
}

std::wstring module_file_name() {
    std::wstring result(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, result.data(), 32768);
    result.resize(length);
    return result;
}

// The current directory changed for the scope.
class ScopedCurrentDirectory {
public:
    // The old directory is read in the initialiser, before the body changes it.
    explicit ScopedCurrentDirectory(const std::wstring& directory) : saved_(current_directory()) {
        SetCurrentDirectoryW(directory.c_str());
    }
    ~ScopedCurrentDirectory() { SetCurrentDirectoryW(saved_.c_str()); }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::wstring saved_;
};

}  // namespace

TEST(StripFinalPathPrefix, RemovesTheDrivePrefixAndTurnsUncIntoTwoBackslashes) {
    struct Case { const wchar_t* path; const wchar_t* stripped; };
    const Case cases[] = {
        {L"\\\\?\\C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe"},
        {L"\\\\?\\C:", L"C:"},
        {L"\\\\?\\UNC\\srv\\share\\tool.exe", L"\\\\srv\\share\\tool.exe"},
        {L"\\\\?\\UNC\\", L"\\\\"},
        // Every other form stays as the final path gives it.
        {L"\\\\?\\Volume{8d6fcd9e-0000-0000-0000-100000000000}\\tool.exe",
         L"\\\\?\\Volume{8d6fcd9e-0000-0000-0000-100000000000}\\tool.exe"},
        {L"\\\\?\\UNC", L"\\\\?\\UNC"},
        {L"\\\\?\\unc\\srv\\share\\x", L"\\\\?\\unc\\srv\\share\\x"},  // compared exactly
        {L"\\\\?\\CC:\\x", L"\\\\?\\CC:\\x"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
        {L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
        {L"C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        Outcome outcome = run_in_place(strip_final_path_prefix, c.path, tight(c.path));
        EXPECT_EQ(c.stripped, outcome.path);
        EXPECT_TRUE(outcome.guard_intact);
    }
}

TEST(ResolveFinalPath, GivesTheFinalPathOfAnExistingFileWithoutPrefix) {
    ScratchDirectory scratch;
    const std::wstring file = scratch / LONG_DIRECTORY + L"\\Final Path File.txt";
    write_file(file, "x");
    const std::wstring system_final = final_path(file);
    ASSERT_EQ(L"\\\\?\\", system_final.substr(0, 4));  // the form the rules are for
    const std::wstring expected = system_final.substr(4);
    ASSERT_EQ(L':', expected[1]);

    struct Case { const char* label; std::wstring path; };
    // Four spellings of one file, which must come to the same final path.
    const Case cases[] = {
        {"long form", file},
        {"with the prefix", L"\\\\?\\" + file},
        {"short form", short_path(file)},
        {"with dot components", scratch / L".\\" + LONG_DIRECTORY + L"\\..\\" + LONG_DIRECTORY +
                                    L"\\Final Path File.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NE(L"<none>", c.path);
        // Room for the final path with its prefix and the NUL, and no more unless the
        // path as given is longer.
        Outcome outcome = run_in_place(resolve_final_path, c.path,
                                       std::max(tight(c.path), tight(system_final)));
        EXPECT_EQ(expected, outcome.path);
        EXPECT_TRUE(outcome.guard_intact);
    }
}

TEST(ResolveFinalPath, LeavesAPathThatCannotBeOpenedUnchanged) {
    ScratchDirectory scratch;
    const std::wstring cases[] = {
        scratch / L"missing.txt",
        L"\\\\?\\" + (scratch / L"missing.txt"),  // keeps its prefix
        scratch / L"Missing Directory\\tool.exe",
        L"\\\\?\\C:\\no such directory\\tool.exe",
    };
    // The tight capacity leaves no spare unit, and the prefixed cases show that stripping belongs
    // to a successful open and is not done to the input.
    for (const std::wstring& path : cases) {
        SCOPED_TRACE(narrow(path));
        Outcome outcome = run_in_place(resolve_final_path, path, tight(path));
        EXPECT_EQ(path, outcome.path);
        EXPECT_TRUE(outcome.guard_intact);
    }
}

TEST(ResolveFinalPathDeathTest, AFinalPathThatDoesNotFitTakesTheAbnormalEnd) {
    // The test program itself: a file that exists, and nothing left behind by the child.
    const std::wstring file = module_file_name();
    const size_t final_units = final_path(file).size();
    // The path as given, NUL included, must fit in final_units, so that the abnormal end comes
    // from the final path. For C:\t.exe that is 9 units in 12, while \\?\C:\t.exe needs 13.
    ASSERT_LT(file.size(), final_units);
    std::vector<wchar_t> buffer(final_units + GUARD_UNITS, GUARD);
    wmemcpy(buffer.data(), file.c_str(), file.size() + 1);
    // The final path fits without its NUL only, though the stripped path would fit.
    EXPECT_EXIT(resolve_final_path(buffer.data(), final_units), ABNORMAL_END, "");
}

TEST(ShortenDirectoryPart, ShortensTheDirectoryAndKeepsTheLastComponent) {
    ScratchDirectory scratch;
    const std::wstring directory = scratch / LONG_DIRECTORY;
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    const std::wstring short_directory = short_path(directory);
    ASSERT_NE(L"<none>", short_directory);
    // Where long and short names are equal, an operation that does nothing would pass.
    ASSERT_NE(directory, short_directory) << "the volume gives no 8.3 names";

    struct Case { const char* label; std::wstring path; std::wstring shortened; };
    // The cut is at the last backslash: a path that ends in one has its whole directory shortened,
    // while the directory named without one counts as the last component and keeps its long name,
    // with just its parent shortened.
    const Case cases[] = {
        {"file name", directory + L"\\tool.exe", short_directory + L"\\tool.exe"},
        {"long last component", directory + L"\\Long File Name.txt",
         short_directory + L"\\Long File Name.txt"},
        {"ends in a backslash", directory + L"\\", short_directory + L"\\"},
        {"directory itself", directory, short_path(scratch.path()) + L"\\" + LONG_DIRECTORY},
        {"directory does not exist", scratch / L"Missing Directory\\tool.exe",
         scratch / L"Missing Directory\\tool.exe"},
        {"no backslash, does not exist", L"nothing here", L"nothing here"},
        {"empty", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome = run_in_place(shorten_directory_part, c.path, tight(c.path));
        EXPECT_EQ(c.shortened, outcome.path);
        EXPECT_TRUE(outcome.guard_intact);
    }
}

TEST(ShortenDirectoryPart, ShortensAPathWithoutBackslashWhole) {
    ScratchDirectory scratch;
    ASSERT_TRUE(CreateDirectoryW((scratch / LONG_DIRECTORY).c_str(), nullptr));
    // A bare name is looked up in the current directory. Declared after scratch, this object is
    // destroyed first, so the process has left the directory when scratch's destructor runs.
    ScopedCurrentDirectory inside(scratch.path());
    const std::wstring shortened = short_path(LONG_DIRECTORY);
    ASSERT_NE(L"<none>", shortened);
    ASSERT_NE(LONG_DIRECTORY, shortened) << "the volume gives no 8.3 names";
    Outcome outcome = run_in_place(shorten_directory_part, LONG_DIRECTORY, tight(LONG_DIRECTORY));
    EXPECT_EQ(shortened, outcome.path);
    EXPECT_TRUE(outcome.guard_intact);
}

TEST(GetExePath, RawFormIsTheModuleFileNameAskedForOnce) {
    SavedField saved(launcher_state.exe_path_raw, EXE_PATH_CAPACITY);
    const wchar_t* first = get_exe_path(false);
    // Pointer equality: the caller gets the cache itself, not a copy.
    EXPECT_EQ(launcher_state.exe_path_raw, first);
    EXPECT_EQ(module_file_name(), std::wstring(first));
    EXPECT_EQ(first, get_exe_path(false));

    // A later request reads the cache: what it holds is what comes back.
    copy_wide_bounded(launcher_state.exe_path_raw, L"C:\\cached\\tool.exe", EXE_PATH_CAPACITY);
    EXPECT_STREQ(L"C:\\cached\\tool.exe", get_exe_path(false));
}

TEST(GetExePath, ResolvedFormIsTheCanonicalImagePathAskedForOnce) {
    SavedField saved(launcher_state.exe_path_resolved, EXE_PATH_CAPACITY);
    const std::wstring final_form = final_path(module_file_name());
    ASSERT_EQ(L"\\\\?\\", final_form.substr(0, 4));
    const std::wstring unprefixed = final_form.substr(4);
    const size_t last_backslash = unprefixed.rfind(L'\\');
    // The expected text is built by separate calls: the prefix is cut off, then the directory
    // before the last backslash is shortened and the file name kept. \\?\C:\Long Folder\t.exe
    // could give C:\LONGFO~1\t.exe.
    const std::wstring expected =
        short_path(unprefixed.substr(0, last_backslash)) + unprefixed.substr(last_backslash);

    const wchar_t* first = get_exe_path(true);
    EXPECT_EQ(launcher_state.exe_path_resolved, first);
    EXPECT_EQ(expected, std::wstring(first));
    EXPECT_EQ(first, get_exe_path(true));

    // A planted path that is not the program's own shows that a filled cache is returned without
    // asking the system again.
    copy_wide_bounded(launcher_state.exe_path_resolved, L"C:\\cached\\tool.exe",
                      EXE_PATH_CAPACITY);
    EXPECT_STREQ(L"C:\\cached\\tool.exe", get_exe_path(true));
}
