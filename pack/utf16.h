// Conversions between UTF-8 (Linux names, messages) and UTF-16 (entry names).
#pragma once

#include <optional>
#include <string>

// The UTF-16 form of text, or nothing when text is not valid UTF-8 (overlong forms,
// encoded surrogates and values past U+10FFFF are invalid).
std::optional<std::u16string> utf16_from_utf8(const std::string& text);

// The UTF-8 form of units, or nothing when they hold an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(const std::u16string& units);

// For messages: the UTF-8 form, with U+FFFD for unpaired surrogates.
std::string printable_utf8(const std::u16string& units);
