// Deletion of a directory tree by a walk of its own that never leaves the tree: no link is
// followed and nothing is removed whose name does not lead to the tree itself.
#pragma once

// Deletes directory and everything below it, deepest entries first, through the \\?\ forms
// of the paths (a UNC path as \\?\UNC\...), so neither MAX_PATH nor a trailing dot or blank
// changes a name. Read-only, hidden and system attributes are cleared before a delete; a
// reparse point (link, junction, mount point) is removed as itself and never entered; an
// entry whose name resolves to an object elsewhere (what Wine makes of a Unix link) is
// never opened for a change, and a directory of that kind stays. A drive or share root is
// never deleted. directory is a full DOS path (or already a \\?\ one). What cannot be
// removed (in use, access denied, gone meanwhile) is passed over without a report. Uses
// only its own locals (about 320 KiB of stack whatever the tree's depth), so two threads
// may run it at once. Returns true when the directory no longer exists afterwards.
bool delete_directory_tree(const wchar_t* directory);
