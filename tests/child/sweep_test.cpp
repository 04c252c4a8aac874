// The sweep of ended runs' directories, in this process: what it removes (this user's
// launcher's unheld directories of the exact name form) and everything it leaves.
#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "child/sweep.h"
#include "disk/directory_hold.h"
#include "disk/private_directory.h"
#include "file_tree.h"
#include "host_links.h"

namespace {
constexpr wchar_t OWN_NAME[] = L"onefile_1_000000_ownownownow";
constexpr int REMOVALS_PER_START = 16;

// A folder with the own target directory, made and held as a parent makes it; given up
// again when the object goes.
class SweepFolder {
public:
    SweepFolder() : folder_(scratch_ / L"temp") {
        CreateDirectoryW(folder_.c_str(), nullptr);
        std::wstring own = folder_ + L"\\" + OWN_NAME;
        wcscpy(launcher_state.target_directory, own.c_str());
        created_ = create_locked_private_directory(own.c_str());
        write_file(own + L"\\app.dll", "own");
    }
    ~SweepFolder() {
        release_run_lock();
        launcher_state.target_directory[0] = L'\0';
    }
    bool created() const { return created_; }
    const ScratchDirectory& scratch() const { return scratch_; }
    std::wstring operator/(const std::wstring& name) const { return folder_ + L"\\" + name; }
    std::map<std::wstring, bool> names() const { return list_directory(folder_); }

    // A directory as an ended run leaves it: private, unheld, with files below.
    std::wstring leftover(const std::wstring& name) const {
        std::wstring path = *this / name;
        EXPECT_TRUE(create_private_directory(path.c_str()));
        write_file(path + L"\\app.dll", "MZ");
        write_file(path + L"\\data\\deep\\file.txt", "left behind");
        return path;
    }

private:
    ScratchDirectory scratch_;
    std::wstring folder_;
    bool created_ = false;
};

void run_sweep() {
    begin_sweep();
    while (sweep_next_candidate()) {
    }
}

std::wstring numbered_name(int number) {
    std::wstring digits = std::to_wstring(100000 + number);
    return L"onefile_" + std::to_wstring(number + 2) + L"_" + digits.substr(0, 6) + L"_leftover" +
           digits.substr(3, 3);
}
}  // namespace

TEST(IsLauncherDirectoryName, AcceptsTheExactFormOnly) {
    struct Case { const wchar_t* name; bool accepted; };
    const Case cases[] = {
        {L"onefile_1_000000_AAAAAAAAAAA", true},
        {L"onefile_268_790442_CZ3zcI09cfM", true},
        {L"onefile_4294967295_999999_az09-_AZaz-", true},
        {L"onefile_0123456789_123456_-----------", true},
        {L"", false},
        {L"onefile_", false},
        {L"onefile__000000_AAAAAAAAAAA", false},
        {L"onefile_12345678901_000000_AAAAAAAAAAA", false},
        {L"onefile_1_00000_AAAAAAAAAAA", false},
        {L"onefile_1_0000000_AAAAAAAAAAA", false},
        {L"onefile_1_000000_AAAAAAAAAA", false},
        {L"onefile_1_000000_AAAAAAAAAAAA", false},
        {L"onefile_1_000000_AAAAAAAAAA.", false},
        {L"onefile_1_000000_AAAAAAAAAA ", false},
        {L"onefile_1_000000_AAAAAAAAAA\u00e9", false},
        {L"onefile_1_000000_AAAAAAAAAAA.tmp", false},
        {L"Onefile_1_000000_AAAAAAAAAAA", false},
        {L"ONEFILE_1_000000_AAAAAAAAAAA", false},
        {L"xonefile_1_000000_AAAAAAAAAAA", false},
        {L"onefile_1x_000000_AAAAAAAAAAA", false},
        {L"onefile_1_000000-AAAAAAAAAAA", false},
        {L"onefile_1-000000_AAAAAAAAAAA", false},
        {L"onefile_\uff11_000000_AAAAAAAAAAA", false},
        {L"onefile_1_00000\uff10_AAAAAAAAAAA", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(c.accepted, is_launcher_directory_name(c.name));
    }
}

TEST(Sweep, RemovesUnheldLeftoversAndLeavesEveryLookAlike) {
    SweepFolder folder;
    ASSERT_TRUE(folder.created());
    std::vector<std::wstring> leftovers = {folder.leftover(L"onefile_12_345678_leftoverAAA"),
                                           folder.leftover(L"onefile_4000_000001_-_-_-_-_-_-"),
                                           folder.leftover(L"onefile_9_999999_zzzzzzzzzzz")};
    // Right in every way but held, as a live run's child holds its directory.
    std::wstring held = folder.leftover(L"onefile_33_333333_heldheldhel");
    HANDLE hold = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hold);
    // Private, with the contents of a leftover, but of another name form.
    std::vector<std::wstring> kept = {held, folder.leftover(L"onefile_12_34567_AAAAAAAAAAA"),
                                      folder.leftover(L"onefile_12_345678_AAAAAAAAAAAA"),
                                      folder.leftover(L"onefile_12_345678_AAAAAAAAAA"),
                                      folder.leftover(L"onefile__345678_AAAAAAAAAAA"),
                                      folder.leftover(L"onefile_12_345678_AAAAAAAAAAA.old"),
                                      folder.leftover(L"Onefile_12_345678_AAAAAAAAAAA"),
                                      folder.leftover(L"myfile_12_345678_AAAAAAAAAAA")};
    // The right name, but a file, and a directory that something else made.
    std::wstring file = folder / L"onefile_5_555555_aFileaFilea";
    write_file(file, "a user's file");
    std::wstring foreign = folder / L"onefile_6_666666_notOursXXXX";
    ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
    write_file(foreign + L"\\keep.txt", "someone else's");
    kept.push_back(foreign);
    // The right name, a link to a private directory with files: a sweep that followed it
    // would find everything it looks for.
    std::wstring elsewhere = folder.scratch() / L"elsewhere";
    ASSERT_TRUE(create_private_directory(elsewhere.c_str()));
    write_file(elsewhere + L"\\precious.txt", "the user's");
    write_file(elsewhere + L"\\sub\\more.txt", "also the user's");
    std::wstring link = folder / L"onefile_7_777777_aLinkaLinka";
    ASSERT_TRUE(point_link(link, elsewhere));

    std::map<std::wstring, std::map<std::wstring, std::string>> before;
    for (const std::wstring& path : kept)
        before[path] = list_tree(path);
    std::map<std::wstring, std::string> elsewhere_before = list_tree(elsewhere);
    std::map<std::wstring, std::string> own_before = list_tree(launcher_state.target_directory);

    run_sweep();
    for (const std::wstring& path : leftovers)
        EXPECT_FALSE(directory_exists(path)) << narrow(path);
    for (const std::wstring& path : kept)
        EXPECT_EQ(before[path], list_tree(path)) << narrow(path);
    EXPECT_EQ("a user's file", read_file(file));
    EXPECT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(elsewhere_before, list_tree(elsewhere));
    EXPECT_EQ(own_before, list_tree(launcher_state.target_directory));
    EXPECT_EQ(nullptr, launcher_state.sweep.search);

    CloseHandle(hold);  // once the run that held it has ended, the next sweep takes it
    run_sweep();
    EXPECT_FALSE(directory_exists(held));
    EXPECT_EQ(elsewhere_before, list_tree(elsewhere));
    remove_link(link);
    EXPECT_EQ(elsewhere_before, list_tree(elsewhere));
}

TEST(Sweep, RemovesAtMostItsShareInOneStart) {
    SweepFolder folder;
    ASSERT_TRUE(folder.created());
    constexpr int LEFTOVERS = REMOVALS_PER_START + 4;
    for (int i = 0; i < LEFTOVERS; ++i)
        folder.leftover(numbered_name(i));
    run_sweep();
    EXPECT_EQ(LEFTOVERS - REMOVALS_PER_START + 1u, folder.names().size());  // the own one too
    run_sweep();
    EXPECT_EQ(1u, folder.names().size());
    EXPECT_TRUE(folder.names().count(OWN_NAME));
}

TEST(Sweep, FindsNothingInAFolderThatCannotBeListed) {
    ScratchDirectory scratch;
    wcscpy(launcher_state.target_directory, (scratch / L"missing\\onefile_1_000000_AAAAAAAAAAA").c_str());
    begin_sweep();
    EXPECT_FALSE(sweep_next_candidate());
    launcher_state.target_directory[0] = L'\0';
    begin_sweep();  // no backslash at all
    EXPECT_FALSE(sweep_next_candidate());
}
