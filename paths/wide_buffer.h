// Bounded operations on NUL-terminated UTF-16 strings in fixed-capacity buffers. A capacity
// counts units including the NUL. Nothing is ever truncated: a result that does not fit
// ends the process through end_abnormally, without a message.
#pragma once

#include <cstddef>

// Copies source into destination. The source may lie further on inside the destination
// buffer (a shift towards its start); units are copied first to last.
void copy_wide_bounded(wchar_t* destination, const wchar_t* source, size_t capacity);

// Appends source behind the text already in destination.
void append_wide_bounded(wchar_t* destination, const wchar_t* source, size_t capacity);

// Appends one non-zero unit behind the text already in destination.
void append_char_bounded(wchar_t* destination, wchar_t unit, size_t capacity);

// Converts each byte of an ASCII text to one unit (mbstowcs in the default locale) and
// appends it; a byte that does not convert to exactly one unit ends the process too.
void append_ascii_bounded(wchar_t* destination, const char* text, size_t capacity);
