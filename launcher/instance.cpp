// Instance detection and the parent's mark.
#include "launcher/instance.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "base/launcher_state.h"
#include "launcher/parent_image.h"
#include "paths/environment.h"
#include "paths/exe_path.h"
#include "paths/wide_buffer.h"

namespace {
constexpr DWORD QUERY_ACCESS = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr size_t NUMBER_TEXT_BYTES = 128;
constexpr int DECIMAL = 10;
// One unit more than the launcher's own path can have, so that a cut-off path shows.
constexpr size_t IMAGE_PATH_CAPACITY = EXE_PATH_CAPACITY + 1;

// Only a parent writes the mark, as plain digits. A user-set mark with blanks or a sign
// before the digits is refused here, so that {PID}, which takes digits only, never meets
// it in a nested instance.
bool parse_parent_id(const wchar_t* text, DWORD* process_id) {
    if (!iswdigit(text[0]))
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    long value = wcstol(text, &end, DECIMAL);
    if (errno == ERANGE || end == text || *end != L'\0')
        return false;
    *process_id = static_cast<DWORD>(value);
    return true;
}

// Whether the image path of the process leads to this launcher's own file. The path is
// the system's record of the image it started, not the process's own module list, which
// it could rewrite, and which Wine reads with a round of cross-process reads per entry.
// It is read into a buffer larger than the launcher's own, so that a launcher at a path
// of more than 2,047 units still finds its parent. Two paths equal as given are equal in
// canonical form too: only different spellings are made canonical and compared.
bool leads_to_own_path(HANDLE process) {
    wchar_t path[IMAGE_PATH_CAPACITY];
    DWORD length = IMAGE_PATH_CAPACITY;
    if (!QueryFullProcessImageNameW(process, 0, path, &length) ||
        length >= IMAGE_PATH_CAPACITY - 1)  // none, or cut off
        return false;
    if (wcscmp(path, get_exe_path(false)) == 0)
        return true;
    resolve_final_path(path, IMAGE_PATH_CAPACITY);
    shorten_directory_part(path, IMAGE_PATH_CAPACITY);
    return wcscmp(path, get_exe_path(true)) == 0;
}
}  // namespace

bool detect_nested_instance() {
    wchar_t* mark = get_environment_value(PARENT_VARIABLE);
    if (mark == nullptr)
        return false;
    DWORD process_id = 0;
    bool parsed = parse_parent_id(mark, &process_id);
    free(mark);
    if (!parsed)
        return false;
    HANDLE process = OpenProcess(QUERY_ACCESS, FALSE, process_id);
    if (process == nullptr)
        return false;
    // The path keeps a copy elsewhere a parent of its own; the image, read from memory,
    // keeps out a process whose path now leads to this file but that runs another.
    bool same = leads_to_own_path(process) && runs_same_image(process);
    (void)CloseHandle(process);  // queried only
    return same;
}

void mark_parent_instance() {
    unset_environment_value(START_VARIABLE);
    unset_environment_value(TIME_US_VARIABLE);
    unset_environment_value(RANDOM_VARIABLE);
    char narrow[NUMBER_TEXT_BYTES];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide[NUMBER_TEXT_BYTES] = {};
    append_ascii_bounded(wide, narrow, NUMBER_TEXT_BYTES);
    set_environment_value(PARENT_VARIABLE, wide);
}
