// The tree walk behind delete_directory_tree: one path buffer that grows and shrinks with
// the walk, one open search per level, every removal through a handle checked by its name.
#include "disk/tree_deletion.h"

#include <windows.h>

#include <cwchar>

#include "disk/directory_kind.h"
#include "paths/path_form.h"

namespace {
// The longest path the system takes in the \\?\ form, with its NUL.
constexpr size_t LONG_PATH_CAPACITY = 32768;
// Each level adds a backslash and at least one unit, so no existing tree is deeper.
constexpr int WALK_DEPTH_LIMIT = static_cast<int>(LONG_PATH_CAPACITY / 2);
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Any one of these makes the system refuse a delete (read-only) or is no reason to keep it.
constexpr DWORD CLEARED_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What FileBasicInfo may set back; the others describe the object and are not settable.
constexpr DWORD SETTABLE_ATTRIBUTES = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
constexpr DWORD ATTRIBUTES_UNKNOWN = INVALID_FILE_ATTRIBUTES;
constexpr wchar_t REPLACEMENT_SUFFIX[] = L"~removal";

// A FILE_NAME_INFO with room for the longest name: the object's path below its volume.
struct VolumeName {
    DWORD length_bytes;
    wchar_t units[LONG_PATH_CAPACITY];
};

// Everything the walk needs, as one local of delete_directory_tree. path is the entry at
// hand (length units), of which the first root_length units name the root; root_name is
// the root's own name below its volume (root_name_length units). searches[level] is the
// open search of the directory at that level, the root being level 0.
struct TreeWalk {
    wchar_t path[LONG_PATH_CAPACITY];
    size_t length;
    size_t root_length;
    wchar_t root_name[LONG_PATH_CAPACITY];
    size_t root_name_length;
    VolumeName name;  // also scratch for a path once its name has been compared
    HANDLE searches[WALK_DEPTH_LIMIT];
    int depth;
    bool entry_pending;  // found holds the first entry of a search just opened
    WIN32_FIND_DATAW found;
};

bool is_dot_name(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Appends the units of text behind destination's length units; false, and nothing
// changed, when the result and its NUL do not fit.
bool append_within(wchar_t* destination, size_t* length, const wchar_t* text) {
    size_t added = wcslen(text);
    if (*length + added + 1 > LONG_PATH_CAPACITY)
        return false;
    wmemcpy(destination + *length, text, added + 1);
    *length += added;
    return true;
}

// The number of backslashes in text that have text behind them.
int count_inner_separators(const wchar_t* text) {
    int separators = 0;
    for (; *text != L'\0'; ++text) {
        if (*text == L'\\' && text[1] != L'\0')
            ++separators;
    }
    return separators;
}

// True for a long form below a volume: X:\name..., UNC\server\share\name..., or another
// volume form with at least one name below it. A root never qualifies.
bool is_below_a_volume_root(const wchar_t* long_form) {
    const wchar_t* rest = long_form + wcslen(LONG_PATH_PREFIX);
    if (rest[0] != L'\0' && rest[1] == L':')
        return rest[2] == L'\\' && count_inner_separators(rest) >= 1;
    if (has_path_prefix(rest, L"UNC\\"))
        return count_inner_separators(rest) >= 3;
    return count_inner_separators(rest) >= 1;
}

// True when no component behind the prefix is empty, "." or "..", and no slash appears:
// the long form is taken as it stands, and Wine still resolves such components, so
// "X:\Temp\.." would name the drive.
bool has_plain_components(const wchar_t* long_form) {
    const wchar_t* component = long_form + wcslen(LONG_PATH_PREFIX);
    for (;;) {
        const wchar_t* end = component;
        while (*end != L'\0' && *end != L'\\') {
            if (*end == L'/')
                return false;
            ++end;
        }
        size_t units = static_cast<size_t>(end - component);
        if (units == 0 || (units <= 2 && wcsncmp(component, L"..", units) == 0))
            return false;
        if (*end == L'\0')
            return true;
        component = end + 1;
    }
}

// walk.path := the \\?\ form of directory without trailing backslashes. False for a
// path too long, a root, or a path that is not full and plain.
bool make_long_form(TreeWalk& walk, const wchar_t* directory) {
    if (!build_long_path(walk.path, directory, LONG_PATH_CAPACITY))
        return false;
    walk.length = wcslen(walk.path);
    while (walk.length > 0 && walk.path[walk.length - 1] == L'\\')
        walk.path[--walk.length] = L'\0';
    return is_below_a_volume_root(walk.path) && has_plain_components(walk.path);
}

void cut_to_length(TreeWalk& walk, size_t length) {
    walk.length = length;
    walk.path[length] = L'\0';
}

void cut_to_parent(TreeWalk& walk) {
    size_t length = walk.length;
    while (length > 0 && walk.path[length - 1] != L'\\')
        --length;
    cut_to_length(walk, length > 0 ? length - 1 : 0);
}

// Opens what walk.path names itself, a link included, for removal and attribute changes.
HANDLE open_entry(const wchar_t* path) {
    return CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARE_ALL,
                       nullptr, OPEN_EXISTING, OPEN_AS_ITSELF, nullptr);
}

// Opens what path names itself, a link included, only to ask for its name and attributes.
HANDLE open_to_read_name(const wchar_t* path) {
    return CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                       OPEN_AS_ITSELF, nullptr);
}

// Asks for the name below its volume of the object behind the handle; the number of its
// units, or -1. (Wine's GetFinalPathNameByHandleW cuts names of more than about 260 units
// short, to their parent's name, so it is not used.)
long query_volume_name(TreeWalk& walk, HANDLE entry) {
    if (!GetFileInformationByHandleEx(entry, FileNameInfo, &walk.name, sizeof walk.name))
        return -1;
    size_t units = walk.name.length_bytes / sizeof(wchar_t);
    return units < LONG_PATH_CAPACITY ? static_cast<long>(units) : -1;
}

bool equal_ignoring_case(const wchar_t* left, const wchar_t* right, size_t units) {
    return units == 0 ||
           CompareStringOrdinal(left, static_cast<int>(units), right, static_cast<int>(units),
                                TRUE) == CSTR_EQUAL;
}

// The units of the name component that starts at text, up to a backslash or end units,
// and in *kept how many of them are left without trailing dots and blanks.
size_t measure_component(const wchar_t* text, size_t units, size_t* kept) {
    size_t length = 0;
    while (length < units && text[length] != L'\\')
        ++length;
    *kept = length;
    while (*kept > 0 && (text[*kept - 1] == L'.' || text[*kept - 1] == L' '))
        --(*kept);
    return length;
}

// Compares two paths below the root, each starting with a backslash, component by
// component. Wine gives a name that ends in dots or blanks without them, so those are
// not compared.
bool is_same_path_below_root(const wchar_t* actual, size_t actual_units, const wchar_t* walked,
                             size_t walked_units) {
    while (actual_units > 0 && walked_units > 0) {
        if (actual[0] != L'\\' || walked[0] != L'\\')
            return false;
        size_t actual_kept = 0;
        size_t walked_kept = 0;
        size_t actual_length = measure_component(actual + 1, actual_units - 1, &actual_kept);
        size_t walked_length = measure_component(walked + 1, walked_units - 1, &walked_kept);
        if (actual_kept != walked_kept || !equal_ignoring_case(actual + 1, walked + 1, walked_kept))
            return false;
        actual += actual_length + 1;
        actual_units -= actual_length + 1;
        walked += walked_length + 1;
        walked_units -= walked_length + 1;
    }
    return actual_units == 0 && walked_units == 0;
}

// True when the system knows the object behind the handle by the walked name: the root's
// name, then the walk's path below the root. Wine follows a Unix link even when asked not
// to (and reports a link to a file as a plain file), so a handle may lead outside the
// tree; its name then tells. Letter case is not compared: the system does not either.
bool is_named_as_walked(TreeWalk& walk, HANDLE entry) {
    long units = query_volume_name(walk, entry);
    if (units < 0 || static_cast<size_t>(units) < walk.root_name_length ||
        !equal_ignoring_case(walk.name.units, walk.root_name, walk.root_name_length))
        return false;
    return is_same_path_below_root(walk.name.units + walk.root_name_length,
                                   static_cast<size_t>(units) - walk.root_name_length,
                                   walk.path + walk.root_length, walk.length - walk.root_length);
}

// Clears what would stop the delete; attributes may be ATTRIBUTES_UNKNOWN, then the handle
// is asked.
void clear_attributes(HANDLE entry, DWORD attributes) {
    FILE_BASIC_INFO basic = {};
    if (attributes == ATTRIBUTES_UNKNOWN) {
        if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic))
            return;  // the delete tells
        attributes = basic.FileAttributes;
    }
    if ((attributes & CLEARED_ATTRIBUTES) == 0)
        return;
    FILE_BASIC_INFO cleared = {};  // times of 0 stay as they are
    cleared.FileAttributes = attributes & SETTABLE_ATTRIBUTES;
    if (cleared.FileAttributes == 0)
        cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // A refusal shows in the delete that follows.
    (void)SetFileInformationByHandle(entry, FileBasicInfo, &cleared, sizeof cleared);
}

void replace_foreign_name(TreeWalk& walk);

// Removes the entry at walk.path, which the walk has emptied if it is a directory. An
// entry that has gone meanwhile or cannot be opened (in use, access denied) is passed over.
void remove_entry(TreeWalk& walk, DWORD attributes, bool may_replace) {
    HANDLE entry = open_entry(walk.path);
    if (entry == INVALID_HANDLE_VALUE)
        return;
    if (!is_named_as_walked(walk, entry)) {
        (void)CloseHandle(entry);  // nothing was changed through it
        if (may_replace && !is_directory(attributes))
            replace_foreign_name(walk);
        return;
    }
    clear_attributes(entry, attributes);
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    // Refused for a file in use or a directory that is not empty: the entry stays.
    (void)SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
    (void)CloseHandle(entry);  // the removal happens here
}

// A name that leads elsewhere but is not a directory gets a new empty file of its own moved
// over it: a rename acts on the name, never on what the name pointed to. That file is then
// removed like any other. The replacement's name is new (CREATE_NEW), so it is no link.
void replace_foreign_name(TreeWalk& walk) {
    size_t length = walk.length;
    wchar_t* fresh = walk.name.units;  // the name compared has served
    wmemcpy(fresh, walk.path, length + 1);
    if (!append_within(fresh, &length, REPLACEMENT_SUFFIX))
        return;
    HANDLE file = CreateFileW(fresh, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    (void)CloseHandle(file);  // empty, nothing to lose
    if (MoveFileExW(fresh, walk.path, MOVEFILE_REPLACE_EXISTING))
        remove_entry(walk, FILE_ATTRIBUTE_NORMAL, false);
    else
        (void)DeleteFileW(fresh);  // the walk's own new file; a failure leaves it to the next try
}

// Opens the search of the directory at walk.path as the next level; false when it cannot
// be listed (gone, access denied) or the tree is deeper than any path allows.
bool open_search(TreeWalk& walk) {
    if (walk.depth + 1 >= WALK_DEPTH_LIMIT)
        return false;
    size_t length = walk.length;
    if (!append_within(walk.path, &length, L"\\*"))
        return false;
    HANDLE search = FindFirstFileExW(walk.path, FindExInfoBasic, &walk.found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    walk.path[walk.length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return false;
    walk.searches[++walk.depth] = search;
    walk.entry_pending = true;
    return true;
}

bool next_entry(TreeWalk& walk) {
    if (walk.entry_pending) {
        walk.entry_pending = false;
        return true;
    }
    return FindNextFileW(walk.searches[walk.depth], &walk.found) != FALSE;
}

// A directory is entered only when its name leads to itself; the check opens no search.
bool is_own_directory(TreeWalk& walk) {
    HANDLE entry = open_to_read_name(walk.path);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    bool own = is_named_as_walked(walk, entry);
    (void)CloseHandle(entry);  // only read from
    return own;
}

// Takes the next entry of the directory at the deepest level: enters a directory, removes
// anything else. When the directory holds nothing more, its search ends and it is removed.
void take_next_entry(TreeWalk& walk) {
    if (!next_entry(walk)) {
        (void)FindClose(walk.searches[walk.depth--]);  // a listing only
        remove_entry(walk, ATTRIBUTES_UNKNOWN, false);
        if (walk.depth >= 0)
            cut_to_parent(walk);
        return;
    }
    if (is_dot_name(walk.found.cFileName))
        return;
    size_t parent_length = walk.length;
    if (!append_within(walk.path, &walk.length, L"\\") ||
        !append_within(walk.path, &walk.length, walk.found.cFileName)) {
        cut_to_length(walk, parent_length);
        return;
    }
    DWORD attributes = walk.found.dwFileAttributes;
    if (is_plain_directory(attributes) && is_own_directory(walk) && open_search(walk))
        return;
    if (!is_plain_directory(attributes))
        remove_entry(walk, attributes, true);
    cut_to_length(walk, parent_length);
}

// The part of a long form that the system gives as the name below the volume: behind X:,
// behind \\?\UNC (the server and share stay), or from the first backslash behind a volume name.
const wchar_t* below_volume(const wchar_t* long_form) {
    const wchar_t* rest = long_form + wcslen(LONG_PATH_PREFIX);
    if (rest[0] != L'\0' && rest[1] == L':')
        return rest + 2;
    if (has_path_prefix(long_form, LONG_UNC_PATH_PREFIX))
        return long_form + wcslen(LONG_UNC_PATH_PREFIX) - 1;
    const wchar_t* backslash = wcschr(rest, L'\\');
    return backslash != nullptr ? backslash : rest + wcslen(rest);
}

// Takes the root's own name below its volume, which the names of its entries must continue
// (a link on the way to the root, a short name, a letter case may make it differ from the
// given one). False when the system does not give it: then nothing is walked.
bool take_root_name(TreeWalk& walk) {
    HANDLE root = open_to_read_name(walk.path);
    if (root == INVALID_HANDLE_VALUE)
        return false;
    long units = query_volume_name(walk, root);
    (void)CloseHandle(root);  // only read from
    if (units <= 0)
        return false;
    wmemcpy(walk.root_name, walk.name.units, static_cast<size_t>(units));
    walk.root_name_length = static_cast<size_t>(units);
    return true;
}

// A root that is a link is removed as itself only when the system knows it by the given
// name; under Wine the name leads to the link's target, and the link stays.
void remove_root_link(TreeWalk& walk, DWORD attributes) {
    const wchar_t* given = below_volume(walk.path);
    walk.root_name_length = wcslen(given);
    wmemcpy(walk.root_name, given, walk.root_name_length);
    walk.root_length = walk.length;
    remove_entry(walk, attributes, false);
}

// Empties and removes the plain directory at walk.path.
void delete_plain_tree(TreeWalk& walk) {
    walk.root_length = walk.length;
    if (!take_root_name(walk))
        return;
    walk.depth = -1;
    if (!open_search(walk)) {
        remove_entry(walk, ATTRIBUTES_UNKNOWN, false);
        return;
    }
    while (walk.depth >= 0)
        take_next_entry(walk);
}
}  // namespace

bool delete_directory_tree(const wchar_t* directory) {
    TreeWalk walk;
    if (!make_long_form(walk, directory))
        return !is_directory(GetFileAttributesW(directory));  // touched by nothing
    DWORD attributes = GetFileAttributesW(walk.path);
    if (!is_directory(attributes))
        return true;
    if (is_plain_directory(attributes))
        delete_plain_tree(walk);
    else
        remove_root_link(walk, attributes);
    return !is_directory(GetFileAttributesW(walk.path));  // the walk ends at the root
}
