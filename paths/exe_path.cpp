// Own path and path normalisation over GetFullPathNameW, GetShortPathNameW and
// GetFinalPathNameByHandleW.
#include "paths/exe_path.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/abnormal_end.h"
#include "base/launcher_state.h"
#include "paths/path_form.h"
#include "paths/wide_buffer.h"

namespace {
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD FINAL_PATH_FLAGS = 0;  // FILE_NAME_NORMALIZED | VOLUME_NAME_DOS

using FinalPathProcedure = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up at run time: the call is missing before Vista, and then only the prefix
// rules apply.
FinalPathProcedure find_final_path_procedure() {
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    if (kernel == nullptr)
        return nullptr;
    return reinterpret_cast<FinalPathProcedure>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
}
}  // namespace

void shorten_directory_part(wchar_t* path, size_t capacity) {
    wchar_t* last_component = nullptr;
    wchar_t* last_backslash = wcsrchr(path, L'\\');
    if (last_backslash != nullptr) {
        *last_backslash = L'\0';
        last_component = _wcsdup(last_backslash + 1);
        if (last_component == nullptr)
            end_abnormally();
    }
    DWORD needed = GetShortPathNameW(path, nullptr, 0);
    if (needed != 0) {
        wchar_t* short_form = static_cast<wchar_t*>(malloc((needed + 1) * sizeof(wchar_t)));
        if (short_form == nullptr)
            end_abnormally();
        DWORD length = GetShortPathNameW(path, short_form, needed);
        if (length > needed)  // the short form grew between the two calls
            end_abnormally();
        // A second call that fails keeps the path as it came in.
        if (length != 0)
            copy_wide_bounded(path, short_form, capacity);
        free(short_form);
    }
    if (last_component != nullptr) {
        append_char_bounded(path, L'\\', capacity);
        append_wide_bounded(path, last_component, capacity);
        free(last_component);
    }
}

void remove_leading_units(wchar_t* path, size_t count, size_t capacity) {
    copy_wide_bounded(path, path + count, capacity);
}

void strip_final_path_prefix(wchar_t* path, size_t capacity) {
    size_t long_prefix_length = wcslen(LONG_PATH_PREFIX);
    if (has_path_prefix(path, LONG_PATH_PREFIX) && path[long_prefix_length] != L'\0' &&
        path[long_prefix_length + 1] == L':')
        remove_leading_units(path, long_prefix_length, capacity);
    if (has_path_prefix(path, LONG_UNC_PATH_PREFIX)) {
        // Of "\\?\UNC\server" the prefix goes but "C\", whose C becomes the first backslash.
        remove_leading_units(path, wcslen(LONG_UNC_PATH_PREFIX) - 2, capacity);
        path[0] = L'\\';
    }
}

void resolve_final_path(wchar_t* path, size_t capacity) {
    HANDLE file = CreateFileW(path, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FinalPathProcedure final_path = find_final_path_procedure();
    DWORD length = 0;
    if (final_path != nullptr)
        length = final_path(file, path, static_cast<DWORD>(capacity), FINAL_PATH_FLAGS);
    (void)CloseHandle(file);  // opened for the query only
    if (length >= capacity)
        end_abnormally();
    strip_final_path_prefix(path, capacity);
}

const wchar_t* get_exe_path(bool resolved) {
    wchar_t* cache = resolved ? launcher_state.exe_path_resolved : launcher_state.exe_path_raw;
    if (cache[0] != L'\0')
        return cache;
    DWORD length = GetModuleFileNameW(nullptr, cache, EXE_PATH_CAPACITY);
    // A result equal to the capacity is a truncated path: comparing or starting it would
    // name some other file.
    if (length == 0 || length >= EXE_PATH_CAPACITY)
        end_abnormally();
    if (resolved) {
        resolve_final_path(cache, EXE_PATH_CAPACITY);
        shorten_directory_part(cache, EXE_PATH_CAPACITY);
    }
    return cache;
}
