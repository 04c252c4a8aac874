// The walk of one folder's listing a name at a time, on real folders: what it lists,
// the candidates it makes, the own directory it passes over and the removals' budget.
#include "disk/folder_listing.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

#include "base/launcher_state.h"
#include "file_tree.h"
#include "paths/wide_buffer.h"

namespace {
// A listing of its own per test, as the state record's are: zero-filled.
FolderListing* new_listing(const std::wstring& folder) {
    // One object serves all calls: each call resets it and returns the same pointer. The reset
    // does not close a search that is still open, so the listing before must have ended first.
    static FolderListing listing;
    listing = FolderListing{};
    clear_folder_listing(&listing);
    copy_wide_bounded(listing.folder, folder.c_str(), PATH_CAPACITY);
    return &listing;
}

std::set<std::wstring> listed_names(FolderListing* listing) {
    std::set<std::wstring> names;
    for (int steps = 0; steps < 100; ++steps) {  // bounded: a listing that never ends fails
        const WIN32_FIND_DATAW* found = next_listed_entry(listing);
        if (found == nullptr)
            return names;
        // The name is copied out at once, since the record belongs to the listing and the next
        // step may overwrite it.
        names.insert(found->cFileName);
    }
    ADD_FAILURE() << "the listing did not end within 100 names";
    return names;
}
}  // namespace

TEST(FolderListing, ListsTheNamesOfThePatternOnceAndThenEnds) {
    ScratchDirectory scratch;
    for (const wchar_t* name : {L"run_1", L"run_2", L"other"})
        ASSERT_TRUE(CreateDirectoryW((scratch / name).c_str(), nullptr));
    write_file(scratch / L"run_file", "x");
    FolderListing* listing = new_listing(scratch.path());
    open_folder_listing(listing, L"run_*");
    ASSERT_NE(nullptr, listing->search);
    // The file is listed beside the directories: the walk selects by name only, and whoever uses
    // an entry must check its kind.
    EXPECT_EQ((std::set<std::wstring>{L"run_1", L"run_2", L"run_file"}), listed_names(listing));
    EXPECT_EQ(nullptr, listing->search) << "the listing is closed at its end";
    EXPECT_EQ(nullptr, next_listed_entry(listing));

    // A listing that has ended can be opened again with another pattern; the folder set in
    // new_listing still stands.
    open_folder_listing(listing, L"*");
    // The system may also list "." and ".." for this pattern, so the wanted names are looked up
    // one by one instead of comparing whole sets.
    std::set<std::wstring> all = listed_names(listing);
    for (const wchar_t* name : {L"run_1", L"run_2", L"other", L"run_file"})
        EXPECT_EQ(1u, all.count(name)) << narrow(name);
}

TEST(FolderListing, ListsNothingWhereNothingCanBeListed) {
    ScratchDirectory scratch;
    struct Case { std::wstring folder; const wchar_t* pattern; };
    // In the last row the folder has PATH_CAPACITY - 2 units; a backslash and "*" bring it to
    // PATH_CAPACITY, which leaves no room for the terminating null.
    const Case cases[] = {
        {scratch / L"missing", L"*"},
        {scratch.path(), L"nothing_of_this_form*"},
        {std::wstring(PATH_CAPACITY - 2, L'a'), L"*"},  // the pattern does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.folder.substr(0, 80)));
        FolderListing* listing = new_listing(c.folder);
        open_folder_listing(listing, c.pattern);
        EXPECT_EQ(nullptr, listing->search);
        EXPECT_EQ(nullptr, next_listed_entry(listing));
    }
}

TEST(TakeListedCandidate, JoinsFolderAndNameButNeverTheOwnDirectory) {
    ScratchDirectory scratch;
    for (const wchar_t* name : {L"own", L"left"})
        ASSERT_TRUE(CreateDirectoryW((scratch / name).c_str(), nullptr));
    std::wstring own = scratch / L"own";
    FolderListing* listing = new_listing(scratch.path());
    open_folder_listing(listing, L"*");
    std::set<std::wstring> taken;
    int seen = 0;
    for (; seen < 100; ++seen) {
        const WIN32_FIND_DATAW* found = next_listed_entry(listing);
        if (found == nullptr)
            break;
        // Works on the entry that next_listed_entry has just left in the listing, so the two calls
        // must alternate. The own directory is known by its full path, not by its name alone.
        if (take_listed_candidate(listing, own.c_str())) {
            EXPECT_EQ(scratch / found->cFileName, std::wstring(listing->candidate));
            taken.insert(found->cFileName);
        }
    }
    ASSERT_LT(seen, 100) << "the listing did not end";
    EXPECT_EQ(0u, taken.count(L"own"));
    EXPECT_EQ(1u, taken.count(L"left"));

    // A name that would not fit behind the folder is no candidate, and writes nothing.
    FolderListing* tight = new_listing(std::wstring(PATH_CAPACITY - 5, L'a'));
    // The entry is filled in by hand, with no search open. PATH_CAPACITY - 5 units, a backslash
    // and the four of "name" make PATH_CAPACITY, one too many with the null; "abc" makes
    // PATH_CAPACITY - 1 and fills the buffer exactly.
    copy_wide_bounded(tight->found.cFileName, L"name", MAX_PATH);
    copy_wide_bounded(tight->candidate, L"before", PATH_CAPACITY);
    EXPECT_FALSE(take_listed_candidate(tight, own.c_str()));
    EXPECT_STREQ(L"before", tight->candidate);
    copy_wide_bounded(tight->found.cFileName, L"abc", MAX_PATH);  // one unit less: fits
    EXPECT_TRUE(take_listed_candidate(tight, own.c_str()));
    EXPECT_EQ(PATH_CAPACITY - 1, wcslen(tight->candidate));
}

TEST(CountListedRemoval, ClosesTheListingAtTheBudget) {
    ScratchDirectory scratch;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(CreateDirectoryW((scratch / (L"run_" + std::to_wstring(i))).c_str(), nullptr));
    FolderListing* listing = new_listing(scratch.path());
    open_folder_listing(listing, L"run_*");
    int listed = 0;
    while (listed < 100 && next_listed_entry(listing) != nullptr) {
        ++listed;
        // Nothing is deleted here; the call only counts. The third call brings removals to 3 and
        // closes the search, so the next next_listed_entry returns null and the loop stops with
        // two of the five directories unlisted.
        count_listed_removal(listing, 3);
    }
    EXPECT_EQ(3, listed) << "the budget of 3 ends the walk before the other names";
    EXPECT_EQ(3, listing->removals);
    EXPECT_EQ(nullptr, listing->search);
}
