// The tree deletion on real trees under the system's temporary folder: long and deep
// paths, attributes, links, a file in use, two threads at once, and requests it refuses,
// with canaries where a walk that strayed would reach.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "disk/tree_deletion.h"
#include "file_tree.h"
#include "host_links.h"
#include "test_driver.h"

namespace {
std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

bool exists(const std::wstring& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes every directory of path (a full DOS path) through its long form.
void make_directories(const std::wstring& path) {
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(long_form(path.substr(0, slash)).c_str(), nullptr);
    CreateDirectoryW(long_form(path).c_str(), nullptr);
}

void write_long(const std::wstring& path, const std::string& bytes, DWORD attributes = 0) {
    make_directories(path.substr(0, path.rfind(L'\\')));
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << narrow(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (attributes != 0)
        SetFileAttributesW(long_form(path).c_str(), attributes);
}

// Files where a walk that left its tree would reach: the current directory (made a
// folder of this test's own), beside the test program and in the temporary folder.
class Canaries {
public:
    explicit Canaries(const ScratchDirectory& scratch)
        : current_(scratch / L"current"),
          beside_program_(test_program_directory() + L"tree_deletion_canary_" +
                          std::to_wstring(GetCurrentProcessId()) + L".txt") {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        in_temp_ = std::wstring(temp) + L"tree_deletion_canary_" +
                   std::to_wstring(GetCurrentProcessId()) + L".txt";
        write_file(current_ + L"\\user file.txt", "mine");
        write_file(current_ + L"\\folder\\inside.txt", "mine too");
        write_file(beside_program_, "beside");
        write_file(in_temp_, "temp");
        wchar_t previous[MAX_PATH + 1] = {};
        GetCurrentDirectoryW(MAX_PATH + 1, previous);
        previous_ = previous;
        SetCurrentDirectoryW(current_.c_str());
    }
    ~Canaries() {
        SetCurrentDirectoryW(previous_.c_str());
        DeleteFileW(beside_program_.c_str());
        DeleteFileW(in_temp_.c_str());
    }
    Canaries(const Canaries&) = delete;
    Canaries& operator=(const Canaries&) = delete;

    void expect_untouched() const {
        EXPECT_EQ("mine", read_file(current_ + L"\\user file.txt"));
        EXPECT_EQ("mine too", read_file(current_ + L"\\folder\\inside.txt"));
        EXPECT_EQ("beside", read_file(beside_program_));
        EXPECT_EQ("temp", read_file(in_temp_));
    }

private:
    std::wstring current_;
    std::wstring beside_program_;
    std::wstring in_temp_;
    std::wstring previous_;
};

// A chain of directories below root whose deepest one has a full path of at least
// units, names of at most 64 units, and a file in each level.
std::wstring make_long_chain(const std::wstring& root, size_t units) {
    std::wstring path = root;
    for (int level = 0; path.size() < units; ++level) {
        size_t name_units = std::min<size_t>(64, units - path.size());
        std::wstring name = std::to_wstring(level) + L"_";
        name.append(name_units > name.size() + 1 ? name_units - name.size() - 1 : 1, L'd');
        path += L"\\" + name;
        write_long(path + L"\\file.txt", "level");
    }
    return path;
}
}  // namespace

// Directory paths of 260, 300 and 600 units and a tree 100 levels deep: nothing of them
// stays, and nothing beside them goes.
TEST(DeleteDirectoryTree, RemovesLongAndDeepTreesAndNothingElse) {
    struct Case { const wchar_t* label; size_t units; bool hundred_levels; };
    const Case cases[] = {{L"260", 260, false}, {L"300", 300, false}, {L"600", 600, false},
                          {L"100 levels", 0, true}};
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    write_file(scratch / L"target_sibling\\stay.txt", "stay");
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.label));
        const std::wstring target = scratch / L"target";
        std::wstring deepest;
        if (c.hundred_levels) {
            deepest = target;
            for (int level = 0; level < 100; ++level)
                deepest += L"\\" + std::to_wstring(level % 10);
            write_long(deepest + L"\\bottom.txt", "bottom");
            write_long(target + L"\\top.txt", "top");
        } else {
            deepest = make_long_chain(target, c.units);
            ASSERT_GE(deepest.size(), c.units);
        }
        ASSERT_TRUE(exists(deepest));
        EXPECT_TRUE(delete_directory_tree(target.c_str()));
        EXPECT_FALSE(exists(target));
        EXPECT_EQ("stay", read_file(scratch / L"target_sibling\\stay.txt"));
        canaries.expect_untouched();
    }
}

TEST(DeleteDirectoryTree, ClearsAttributesThatWouldKeepEntries) {
    struct Case { const wchar_t* name; DWORD attributes; bool directory; };
    const Case cases[] = {
        {L"read-only.txt", FILE_ATTRIBUTE_READONLY, false},
        {L"hidden.txt", FILE_ATTRIBUTE_HIDDEN, false},
        {L"system.txt", FILE_ATTRIBUTE_SYSTEM, false},
        {L"all three.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
         false},
        {L"read-only folder", FILE_ATTRIBUTE_READONLY, true},
        {L"hidden folder", FILE_ATTRIBUTE_HIDDEN, true},
    };
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    const std::wstring target = scratch / L"target";
    for (const Case& c : cases) {
        const std::wstring path = target + L"\\sub\\" + c.name;
        if (c.directory) {
            write_long(path + L"\\inside.txt", "x");
            SetFileAttributesW(path.c_str(), c.attributes);
        } else {
            write_long(path, "x", c.attributes);
        }
        // Wine keeps no read-only attribute on a directory; Windows does.
        if (!(c.directory && c.attributes == FILE_ATTRIBUTE_READONLY && running_under_wine()))
            EXPECT_EQ(c.attributes, GetFileAttributesW(path.c_str()) & c.attributes)
                << narrow(path);
    }
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(delete_directory_tree(target.c_str()));
    EXPECT_FALSE(exists(target));
    canaries.expect_untouched();
}

// Names that only the long form keeps: a trailing dot, a trailing blank, a device name.
TEST(DeleteDirectoryTree, RemovesNamesThatOnlyTheLongFormReaches) {
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    const std::wstring target = scratch / L"target";
    const wchar_t* names[] = {L"dot.", L"blank ", L"NUL", L"con.txt"};
    for (const wchar_t* name : names) {
        write_long(target + L"\\" + name + L"\\file", "x");
        write_long(target + L"\\file " + name, "x");
    }
    EXPECT_TRUE(delete_directory_tree(target.c_str()));
    EXPECT_FALSE(exists(target));
    canaries.expect_untouched();
}

// A link inside the tree is removed as itself; what it points to, outside the tree, stays
// whole. Windows: a junction, removed like any entry. Wine makes neither junctions nor
// symbolic links (FSCTL_SET_REPARSE_POINT fails, CreateSymbolicLinkW makes nothing), so the
// links are Unix ones: a link to a file is removed as itself; a link to a directory cannot
// be removed as itself through any call Wine has (each acts on the folder it points to),
// so it stays, with the directories above it, and the deletion reports the tree as kept.
TEST(DeleteDirectoryTree, RemovesLinksAsThemselvesAndKeepsWhatTheyPointTo) {
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    const std::wstring outside = scratch / L"outside";
    write_file(outside + L"\\precious.txt", "precious");
    write_file(outside + L"\\sub\\deeper.txt", "deeper");
    const std::wstring target = scratch / L"target";
    write_long(target + L"\\plain.txt", "plain");
    if (!running_under_wine()) {
        ASSERT_TRUE(point_link(target + L"\\junction", outside));
        EXPECT_TRUE(delete_directory_tree(target.c_str()));
        EXPECT_FALSE(exists(target));
    } else {
        CreateDirectoryW((target + L"\\links").c_str(), nullptr);
        ASSERT_TRUE(point_link(target + L"\\file link", outside + L"\\precious.txt"));
        ASSERT_TRUE(point_link(target + L"\\links\\folder link", outside));
        ASSERT_TRUE(point_link(target + L"\\folder link 2", outside + L"\\sub"));
        EXPECT_EQ("precious", read_file(target + L"\\file link"));  // the links work
        EXPECT_FALSE(delete_directory_tree(target.c_str()));
        EXPECT_FALSE(exists(target + L"\\file link"));
        EXPECT_FALSE(exists(target + L"\\plain.txt"));
        std::map<std::wstring, bool> left = list_directory(target);
        EXPECT_EQ(2u, left.size());
        EXPECT_EQ(1u, left.count(L"links"));
        EXPECT_EQ(1u, left.count(L"folder link 2"));
        EXPECT_EQ(1u, list_directory(target + L"\\links").count(L"folder link"));
        remove_link(target + L"\\links\\folder link");
        remove_link(target + L"\\folder link 2");
        EXPECT_TRUE(delete_directory_tree(target.c_str()));  // nothing else held it
    }
    EXPECT_EQ("precious", read_file(outside + L"\\precious.txt"));
    EXPECT_EQ("deeper", read_file(outside + L"\\sub\\deeper.txt"));
    EXPECT_EQ(2u, list_directory(outside).size());
    canaries.expect_untouched();
}

// A file held open without sharing keeps itself and the directories above it; the rest
// goes, and once the file is free a second call removes what is left.
TEST(DeleteDirectoryTree, LeavesAFileInUseAndItsDirectoriesAndRemovesTheRest) {
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    const std::wstring target = scratch / L"target";
    const std::wstring held_path = target + L"\\a\\b\\held.bin";
    write_long(held_path, "held");
    write_long(target + L"\\a\\beside.txt", "x");
    write_long(target + L"\\c\\d\\other.txt", "x");
    HANDLE held =
        CreateFileW(held_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(delete_directory_tree(target.c_str()));
    EXPECT_TRUE(exists(held_path));
    EXPECT_FALSE(exists(target + L"\\a\\beside.txt"));
    EXPECT_FALSE(exists(target + L"\\c"));
    CloseHandle(held);
    EXPECT_EQ("held", read_file(held_path));
    EXPECT_TRUE(delete_directory_tree(target.c_str()));
    EXPECT_FALSE(exists(target));
    canaries.expect_untouched();
}

// Two threads delete one tree at once, as the main thread and a console handler's may:
// names vanish under each, neither faults, and the tree is gone when both have ended.
TEST(DeleteDirectoryTree, TwoThreadsDeleteOneTreeAtOnce) {
    constexpr int ROUNDS = 5;
    constexpr DWORD OTHER_DELETION_LIMIT_MS = 60000;
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    const std::wstring target = scratch / L"target";
    static std::wstring shared_target;
    shared_target = target;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (int folder = 0; folder < 8; ++folder)
            for (int file = 0; file < 20; ++file)
                write_long(target + L"\\" + std::to_wstring(folder) + L"\\x\\" +
                               std::to_wstring(file) + L".txt", "x");
        auto run = [](void*) -> DWORD {
            return delete_directory_tree(shared_target.c_str()) ? 1 : 0;
        };
        HANDLE other = CreateThread(nullptr, 0, run, nullptr, 0, nullptr);
        ASSERT_NE(nullptr, other);
        bool mine = delete_directory_tree(target.c_str());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, OTHER_DELETION_LIMIT_MS))
            << "the other thread's deletion did not end";
        DWORD theirs = 0;
        GetExitCodeThread(other, &theirs);
        CloseHandle(other);
        // The first to end may still see the tree, which the other's open search keeps
        // until it closes it; the last to end sees it gone.
        EXPECT_TRUE(mine || theirs == 1);
        EXPECT_FALSE(exists(target));
    }
    canaries.expect_untouched();
}

// Requests whose answer needs no walk: nothing there, a file there, a trailing backslash,
// and roots, partial paths and paths with dot components, which are refused (the parent of
// slashed, the scratch directory, holds the canaries). Drive R: is a folder of the build
// tree's own (scripts/wine-prefix); its canary shows that no root was walked.
TEST(DeleteDirectoryTree, AnswersWithoutAWalkAndRefusesRoots) {
    ScratchDirectory scratch;
    Canaries canaries(scratch);
    write_file(scratch / L"a file", "file");
    write_long(scratch / L"slashed\\inside.txt", "x");
    const std::wstring drive_canary = L"R:\\tree_deletion_root_canary_" +
                                      std::to_wstring(GetCurrentProcessId()) + L".txt";
    const bool drive_present = GetFileAttributesW(L"R:\\") != INVALID_FILE_ATTRIBUTES;
    if (drive_present)
        write_file(drive_canary, "root");
    struct Case { std::wstring directory; bool result; };
    const Case cases[] = {
        {scratch / L"missing", true},
        {scratch / L"missing\\below", true},
        {scratch / L"a file", true},
        {scratch / L"slashed\\..", false},
        {scratch / L"slashed\\.\\", false},
        {scratch.path() + L"/current/..", false},
        {scratch.path() + L"\\\\slashed", false},
        {scratch / L"slashed\\\\", true},
        {scratch / L"slashed\\", true},
        {L"R:\\", false},
        {L"R:", false},
        {L"\\\\?\\R:\\", false},
        {L"\\\\?\\R:", true},  // a volume, not a directory
        {L"\\\\no-such-host\\share", true},
        {L"\\\\no-such-host\\share\\", true},
        {L"folder", false},
        {L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.directory));
        EXPECT_EQ(c.result, delete_directory_tree(c.directory.c_str()));
    }
    EXPECT_EQ("file", read_file(scratch / L"a file"));
    EXPECT_FALSE(exists(scratch / L"slashed"));
    if (drive_present) {
        EXPECT_EQ("root", read_file(drive_canary));
        DeleteFileW(drive_canary.c_str());
    }
    canaries.expect_untouched();
}
