// One folder's listing walked a name at a time through FindFirstFileExW and FindNextFileW.
#include "disk/folder_listing.h"

#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "paths/path_form.h"

namespace {
// Walks one folder's listing across separate calls, keeping its whole state in the FolderListing.
// A non-null search means the listing is open, and closing resets it to nullptr, so later requests
// for an entry simply give none. The caller clears the state, sets the folder, opens the listing,
// then takes entries until nullptr.
void close_folder_listing(FolderListing* listing) {
    (void)FindClose(listing->search);  // listing only
    listing->search = nullptr;
}
}  // namespace

void clear_folder_listing(FolderListing* listing) {
    listing->search = nullptr;
    listing->removals = 0;
}

void open_folder_listing(FolderListing* listing, const wchar_t* name_pattern) {
    wchar_t pattern[PATH_CAPACITY];
    if (!join_folder_and_name(pattern, listing->folder, name_pattern, PATH_CAPACITY))
        return;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &listing->found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;  // nothing of that form, or a folder that cannot be listed
    listing->search = search;
    // The search call has already put its first entry in found; without this flag the first
    // FindNextFileW would overwrite it unseen.
    listing->found_pending = true;
}

const WIN32_FIND_DATAW* next_listed_entry(FolderListing* listing) {
    if (listing->search == nullptr)
        return nullptr;
    if (!listing->found_pending && !FindNextFileW(listing->search, &listing->found)) {
        close_folder_listing(listing);
        return nullptr;
    }
    listing->found_pending = false;
    return &listing->found;
}

bool take_listed_candidate(FolderListing* listing, const wchar_t* own_directory) {
    return join_folder_and_name(listing->candidate, listing->folder, listing->found.cFileName,
                                PATH_CAPACITY) &&
           wcscmp(listing->candidate, own_directory) != 0;
}

void count_listed_removal(FolderListing* listing, int removals_max) {
    // With a maximum of 16, the sixteenth removal closes the listing and the next request for an
    // entry returns nullptr.
    if (++listing->removals >= removals_max)
        close_folder_listing(listing);
}
