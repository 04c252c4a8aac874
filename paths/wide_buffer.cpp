// Bounded wide-string copies and appends.
#include "paths/wide_buffer.h"

#include <cstdlib>
#include <cwchar>

#include "base/abnormal_end.h"

void copy_wide_bounded(wchar_t* destination, const wchar_t* source, size_t capacity) {
    size_t length = 0;
    // With a capacity of 4, abc fits and its NUL takes the last unit; a fourth unit ends the
    // process before it is written.
    for (; source[length] != L'\0'; ++length) {
        if (length + 1 >= capacity)  // this unit would leave no room for the NUL
            end_abnormally();
        destination[length] = source[length];
    }
    // An empty source never enters the loop, so a capacity of zero has to be caught here, before
    // the NUL is written.
    if (capacity == 0)
        end_abnormally();
    destination[length] = L'\0';
}

void append_wide_bounded(wchar_t* destination, const wchar_t* source, size_t capacity) {
    size_t end = wcslen(destination);
    // Without this check the subtraction below could wrap around to a huge capacity.
    if (end >= capacity)
        end_abnormally();
    copy_wide_bounded(destination + end, source, capacity - end);
}

void append_char_bounded(wchar_t* destination, wchar_t unit, size_t capacity) {
    size_t end = wcslen(destination);
    if (end + 1 >= capacity)
        end_abnormally();
    destination[end] = unit;
    destination[end + 1] = L'\0';
}

void append_ascii_bounded(wchar_t* destination, const char* text, size_t capacity) {
    for (; *text != '\0'; ++text) {
        // Each byte is converted as a string of its own, so a byte that only begins a multibyte
        // character fails.
        const char single[2] = {*text, '\0'};
        wchar_t converted[2] = {};
        if (mbstowcs(converted, single, 2) != 1)
            end_abnormally();
        append_char_bounded(destination, converted[0], capacity);
    }
}
