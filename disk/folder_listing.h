// The walk of a sweep through one folder's listing, a name at a time, so that the parent
// can look at one name between two looks at its child: the listing opened, the next
// name, the name made a candidate's full path, and the budget of removals of one start.
// Main thread only; writes nothing but the FolderListing it is given.
#pragma once

#include <windows.h>

#include "base/launcher_state.h"

// Nothing listed and no removal counted: what a sweep's start sets before it looks for its
// folder.
void clear_folder_listing(FolderListing* listing);

// Lists the names in listing->folder that match name_pattern ("*", or a prefix and "*").
// Nothing is listed (search stays nullptr) when the folder and the pattern do not fit
// into a path, or when the folder holds no such name or cannot be listed.
void open_folder_listing(FolderListing* listing, const wchar_t* name_pattern);

// The next listed entry in found; nullptr, with the listing closed, when no name is left
// or nothing was listed.
const WIN32_FIND_DATAW* next_listed_entry(FolderListing* listing);

// The found entry's full path, the folder's and its name, in candidate. False when it
// would not fit, or when it is own_directory (the run's own).
bool take_listed_candidate(FolderListing* listing, const wchar_t* own_directory);

// Counts a removal; at removals_max the listing is closed: the rest waits for a later
// start, so that a folder with thousands of leftovers does not hold up one run for
// minutes.
void count_listed_removal(FolderListing* listing, int removals_max);
