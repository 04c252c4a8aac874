// Cache and working directory names, and the check of a cache directory before its use.
#include "payload/cache_directory.h"

#include <windows.h>

#include <cwchar>

#include "disk/directory_hold.h"
#include "disk/directory_kind.h"
#include "disk/private_directory.h"
#include "paths/wide_buffer.h"
#include "payload/cache_record.h"

namespace {
constexpr wchar_t HEX_DIGITS[] = L"0123456789abcdef";
constexpr wchar_t WORK_INFIX[] = L".work-";
// Enough for the largest 32-bit id, 4294967295.
constexpr int PROCESS_ID_DIGITS_MAX = 10;

// Goes from the highest four bits to the lowest and keeps leading zeros, so the text always has 16
// digits: 0x2a becomes 000000000000002a.
void append_hex(wchar_t* text, uint64_t value, size_t capacity) {
    for (int shift = 60; shift >= 0; shift -= 4)
        append_char_bounded(text, HEX_DIGITS[(value >> shift) & 0xF], capacity);
}

bool is_lower_hex(wchar_t unit) {
    return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f');
}

bool has_hex_digits(const wchar_t* text) {
    // A NUL is no hexadecimal digit, so a shorter text stops the loop at its end.
    for (size_t i = 0; i < PAYLOAD_ID_DIGITS; ++i)
        if (!is_lower_hex(text[i]))
            return false;
    return true;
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
    // The digits come out lowest first, 1204 as 4, 0, 2, 1, and the loop below appends them in
    // reverse. Testing at the end gives an id of 0 its one digit.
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
    // May count one digit past the maximum, so that an eleventh digit is noticed and refused
    // below.
    while (digits <= PROCESS_ID_DIGITS_MAX && rest[digits] >= L'0' && rest[digits] <= L'9')
        ++digits;
    if (digits < 1 || digits > PROCESS_ID_DIGITS_MAX || rest[digits] != L'-')
        return false;
    rest += digits + 1;
    // The counter's digits have the same form as a payload id, and the length check in there also
    // refuses anything behind them.
    return is_cache_directory_name(rest);
}

CacheState open_cache_directory(const wchar_t* cache_directory, uint64_t payload_id,
                                wchar_t* main_module_name, size_t capacity) {
    HANDLE directory = open_held_directory(cache_directory);
    if (directory == INVALID_HANDLE_VALUE) {
        // Read at once, before another call can replace it.
        DWORD error = GetLastError();
        // Anything but absence (refused, held in a way no run holds it) is not ours to use.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? CacheState::missing
                                                                              : CacheState::foreign;
    }
    CacheState state = CacheState::sound;
    // The order matters: the record is read only after the directory has proved real and private,
    // so damaged, which lets a caller replace the directory, is never said of a foreign one.
    if (!is_real_directory(directory, cache_directory) || !is_private_directory(directory))
        state = CacheState::foreign;
    else if (!is_cache_complete(cache_directory, payload_id, main_module_name, capacity))
        state = CacheState::damaged;
    // Closing ends this start's hold, which would otherwise stand in the way of replacing a
    // damaged directory.
    if (state != CacheState::sound) {
        (void)CloseHandle(directory);  // only looked at
        return state;
    }
    // The handle is not closed here; it has to stay open for as long as the run uses the
    // directory.
    keep_run_lock(directory);
    return state;
}
