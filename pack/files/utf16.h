// Conversions between UTF-8 (Linux names, messages) and UTF-16 (entry names).
#pragma once

#include <optional>
#include <string>

// The UTF-16 form of text, or nothing when text is not valid UTF-8 (overlong forms,
// encoded surrogates and values past U+10FFFF are invalid).
std::optional<std::u16string> utf16_from_utf8(const std::string& text);

// The UTF-8 form of units, or nothing when they hold an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(const std::u16string& units);

// For messages: the UTF-8 form, an unpaired surrogate in the three bytes that UTF-8 would
// give its value. Those bytes are not valid UTF-8, so escape_for_output shows them as
// escapes and no other name prints the same way.
std::string printable_utf8(const std::u16string& units);

// The length in bytes of the valid UTF-8 sequence at text[at], its value in code_point;
// 0 when the bytes there are not one (overlong forms, encoded surrogates, values past
// U+10FFFF, a sequence cut short). at is below text.size().
size_t decode_utf8_sequence(const std::string& text, size_t at, char32_t& code_point);
