// Cache and working directory names, and the check of a cache directory before its use.
#include "payload/cache_directory.h"

#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "disk/private_directory.h"
#include "paths/wide_buffer.h"
#include "payload/cache_record.h"

namespace {
constexpr wchar_t HEX_DIGITS[] = L"0123456789abcdef";
constexpr wchar_t WORK_INFIX[] = L".work-";
constexpr int PROCESS_ID_DIGITS_MAX = 10;
// As a nested instance opens its target directory: others may read and write below it;
// deletion and renaming are kept out while the handle is open.
constexpr DWORD HOLD_ACCESS = READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD HOLD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD OPEN_AS_ITSELF = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// Delete access is what every run's hold refuses to share; not sharing deletion in turn
// keeps every hold, rename and removal out while the handle is open.
constexpr DWORD FREE_TEST_ACCESS = DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES;
constexpr DWORD FREE_TEST_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

void append_hex(wchar_t* text, uint64_t value, size_t capacity) {
    for (int shift = 60; shift >= 0; shift -= 4)
        append_char_bounded(text, HEX_DIGITS[(value >> shift) & 0xF], capacity);
}

bool is_lower_hex(wchar_t unit) {
    return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f');
}

bool has_hex_digits(const wchar_t* text) {
    for (size_t i = 0; i < PAYLOAD_ID_DIGITS; ++i)
        if (!is_lower_hex(text[i]))
            return false;
    return true;
}

bool is_plain_directory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Asked of the open object and of the name: Wine opens what a Unix link points to even
// with FILE_FLAG_OPEN_REPARSE_POINT and shows the link only by its name.
bool is_real_directory(HANDLE directory, const wchar_t* path) {
    BY_HANDLE_FILE_INFORMATION information = {};
    return GetFileInformationByHandle(directory, &information) &&
           is_plain_directory(information.dwFileAttributes) &&
           is_plain_directory(GetFileAttributesW(path));
}
}  // namespace

void append_cache_directory_name(wchar_t* base, uint64_t payload_id, size_t capacity) {
    append_char_bounded(base, L'\\', capacity);
    append_hex(base, payload_id, capacity);
}

void build_work_directory(wchar_t* work, const wchar_t* cache_directory, size_t capacity) {
    copy_wide_bounded(work, cache_directory, capacity);
    append_wide_bounded(work, WORK_INFIX, capacity);
    wchar_t digits[PROCESS_ID_DIGITS_MAX + 1];
    DWORD id = GetCurrentProcessId();
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + id % 10);
        id /= 10;
    } while (id > 0 && count < PROCESS_ID_DIGITS_MAX);
    while (count > 0)
        append_char_bounded(work, digits[--count], capacity);
    append_char_bounded(work, L'-', capacity);
    LARGE_INTEGER counter = {};
    (void)QueryPerformanceCounter(&counter);  // never fails on a supported system
    append_hex(work, static_cast<uint64_t>(counter.QuadPart), capacity);
}

bool is_cache_directory_name(const wchar_t* name) {
    return wcslen(name) == PAYLOAD_ID_DIGITS && has_hex_digits(name);
}

bool is_work_directory_name(const wchar_t* name) {
    size_t infix_length = wcslen(WORK_INFIX);
    if (wcslen(name) < PAYLOAD_ID_DIGITS || !has_hex_digits(name) ||
        wcsncmp(name + PAYLOAD_ID_DIGITS, WORK_INFIX, infix_length) != 0)
        return false;
    const wchar_t* rest = name + PAYLOAD_ID_DIGITS + infix_length;
    int digits = 0;
    while (digits <= PROCESS_ID_DIGITS_MAX && rest[digits] >= L'0' && rest[digits] <= L'9')
        ++digits;
    if (digits < 1 || digits > PROCESS_ID_DIGITS_MAX || rest[digits] != L'-')
        return false;
    rest += digits + 1;
    return is_cache_directory_name(rest);
}

CacheState open_cache_directory(const wchar_t* cache_directory, uint64_t payload_id,
                                wchar_t* main_module_name, size_t capacity) {
    // Inheritable: the child, and what the application starts, hold it too.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE directory = CreateFileW(cache_directory, HOLD_ACCESS, HOLD_SHARING, &inheritable,
                                   OPEN_EXISTING, OPEN_AS_ITSELF, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Anything but absence (refused, held in a way no run holds it) is not ours to use.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? CacheState::missing
                                                                              : CacheState::foreign;
    }
    CacheState state = CacheState::sound;
    if (!is_real_directory(directory, cache_directory) || !is_private_directory(directory))
        state = CacheState::foreign;
    else if (!is_cache_complete(cache_directory, payload_id, main_module_name, capacity))
        state = CacheState::damaged;
    if (state != CacheState::sound) {
        (void)CloseHandle(directory);  // only looked at
        return state;
    }
    HANDLE earlier = launcher_state.run_lock.exchange(directory);
    if (earlier != nullptr)
        (void)CloseHandle(earlier);  // a hold on a directory this run no longer uses
    return state;
}

HANDLE hold_unheld_private_directory(const wchar_t* path) {
    HANDLE directory = CreateFileW(path, FREE_TEST_ACCESS, FREE_TEST_SHARING, nullptr,
                                   OPEN_EXISTING, OPEN_AS_ITSELF, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;  // in use (32), refused (5) or gone
    if (is_real_directory(directory, path) && is_private_directory(directory))
        return directory;
    (void)CloseHandle(directory);  // only looked at
    return INVALID_HANDLE_VALUE;
}

bool is_unheld_private_directory(const wchar_t* path) {
    HANDLE directory = hold_unheld_private_directory(path);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    (void)CloseHandle(directory);  // only looked at
    return true;
}
