// Removal of earlier runs' directories. A run holds its directory without delete sharing
// from its creation to its own cleanup; the child inherits that hold, and so do nested
// instances and what the application starts with handle inheritance. An open for
// deletion that succeeds shows that none of them is left.
#include "child/sweep.h"

#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "child/tree_deletion.h"
#include "paths/wide_buffer.h"
#include "payload/private_directory.h"

namespace {
constexpr wchar_t NAME_PREFIX[] = L"onefile_";
constexpr wchar_t SEARCH_PATTERN[] = L"\\onefile_*";
constexpr int PROCESS_ID_DIGITS_MAX = 10;  // a 32-bit id in decimal
constexpr int TIME_DIGITS = 6;
constexpr int RANDOM_UNITS = 11;
// A start removes at most this many: the last ones may be taken after the child's end,
// and a folder with thousands of leftovers must not hold up one run for minutes.
constexpr int SWEEP_REMOVALS_MAX = 16;
// Delete access is what a run's hold refuses to share: the open fails with a sharing
// violation while any process of that run lives. Read control reads the owner and
// access list; the link itself is opened, never what it points to.
constexpr DWORD CANDIDATE_ACCESS = DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES;
constexpr DWORD CANDIDATE_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD CANDIDATE_FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool is_digit(wchar_t unit) {
    return unit >= L'0' && unit <= L'9';
}

bool is_random_unit(wchar_t unit) {
    return is_digit(unit) || (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z') ||
           unit == L'-' || unit == L'_';
}

// Gives the position behind a run of at least minimum and at most maximum digits, or
// nullptr.
const wchar_t* skip_digits(const wchar_t* text, int minimum, int maximum) {
    int count = 0;
    while (count < maximum && is_digit(text[count]))
        ++count;
    return count >= minimum && !is_digit(text[count]) ? text + count : nullptr;
}

bool is_plain_directory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Asked of the open object and of the name: Wine opens what a Unix symbolic link points
// to even with FILE_FLAG_OPEN_REPARSE_POINT and shows the link only by its name.
bool is_real_directory(HANDLE candidate) {
    BY_HANDLE_FILE_INFORMATION information = {};
    return GetFileInformationByHandle(candidate, &information) &&
           is_plain_directory(information.dwFileAttributes) &&
           is_plain_directory(GetFileAttributesW(launcher_state.sweep_candidate));
}

// The directory at sweep_candidate, when nothing holds it and it is this user's
// launcher's own. Closed again before the deletion: the sweep holds nothing while the
// walk runs.
bool is_removable_candidate() {
    HANDLE candidate = CreateFileW(launcher_state.sweep_candidate, CANDIDATE_ACCESS,
                                   CANDIDATE_SHARING, nullptr, OPEN_EXISTING, CANDIDATE_FLAGS,
                                   nullptr);
    if (candidate == INVALID_HANDLE_VALUE)
        return false;  // in use (32), refused (5) or gone: left for a later start
    bool removable = is_real_directory(candidate) && is_private_directory(candidate);
    (void)CloseHandle(candidate);  // only looked at
    return removable;
}

// The listed name's full path in sweep_candidate; false for the own directory, for a
// name of another form, and for a path that would not fit.
bool take_candidate(const WIN32_FIND_DATAW& found) {
    if (!is_plain_directory(found.dwFileAttributes) || !is_launcher_directory_name(found.cFileName))
        return false;
    if (wcslen(launcher_state.sweep_folder) + 1 + wcslen(found.cFileName) >= PATH_CAPACITY)
        return false;
    copy_wide_bounded(launcher_state.sweep_candidate, launcher_state.sweep_folder, PATH_CAPACITY);
    append_wide_bounded(launcher_state.sweep_candidate, L"\\", PATH_CAPACITY);
    append_wide_bounded(launcher_state.sweep_candidate, found.cFileName, PATH_CAPACITY);
    return wcscmp(launcher_state.sweep_candidate, launcher_state.target_directory) != 0;
}

void end_sweep() {
    (void)FindClose(launcher_state.sweep_search);  // listing only
    launcher_state.sweep_search = nullptr;
}
}  // namespace

bool is_launcher_directory_name(const wchar_t* name) {
    size_t prefix_length = wcslen(NAME_PREFIX);
    if (wcsncmp(name, NAME_PREFIX, prefix_length) != 0)
        return false;
    const wchar_t* rest = skip_digits(name + prefix_length, 1, PROCESS_ID_DIGITS_MAX);
    if (rest == nullptr || *rest != L'_')
        return false;
    rest = skip_digits(rest + 1, TIME_DIGITS, TIME_DIGITS);
    if (rest == nullptr || *rest != L'_')
        return false;
    ++rest;
    for (int i = 0; i < RANDOM_UNITS; ++i)
        if (!is_random_unit(rest[i]))
            return false;
    return rest[RANDOM_UNITS] == L'\0';
}

void begin_sweep() {
    launcher_state.sweep_search = nullptr;
    launcher_state.sweep_removals = 0;
    copy_wide_bounded(launcher_state.sweep_folder, launcher_state.target_directory, PATH_CAPACITY);
    wchar_t* last_backslash = wcsrchr(launcher_state.sweep_folder, L'\\');
    if (last_backslash == nullptr ||
        (last_backslash - launcher_state.sweep_folder) + wcslen(SEARCH_PATTERN) >= PATH_CAPACITY)
        return;
    *last_backslash = L'\0';
    wchar_t pattern[PATH_CAPACITY];
    copy_wide_bounded(pattern, launcher_state.sweep_folder, PATH_CAPACITY);
    append_wide_bounded(pattern, SEARCH_PATTERN, PATH_CAPACITY);
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &launcher_state.sweep_found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;  // nothing of that form, or a folder that cannot be listed
    launcher_state.sweep_search = search;
    launcher_state.sweep_found_pending = true;
}

bool sweep_next_candidate() {
    if (launcher_state.sweep_search == nullptr)
        return false;
    if (!launcher_state.sweep_found_pending &&
        !FindNextFileW(launcher_state.sweep_search, &launcher_state.sweep_found)) {
        end_sweep();
        return false;
    }
    launcher_state.sweep_found_pending = false;
    if (take_candidate(launcher_state.sweep_found) && is_removable_candidate()) {
        (void)delete_directory_tree(launcher_state.sweep_candidate);  // what stays, stays
        if (++launcher_state.sweep_removals >= SWEEP_REMOVALS_MAX)
            end_sweep();  // the rest waits for a later start
    }
    return true;
}
