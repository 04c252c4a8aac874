// Strict UTF-8 <-> UTF-16 conversion: names must round-trip exactly, so nothing is repaired.
#include "pack/files/utf16.h"

#include <cstdint>

// Converts between the two encodings by way of single code points, in both directions. From UTF-8,
// decode_utf8_sequence checks and decodes one sequence, and its length moves the caller on; a
// length of 0 ends the whole conversion with nothing. From UTF-16, convert_utf16 joins surrogate
// pairs and append_utf8 writes the bytes. Its strict and its printing caller differ only in what
// an unpaired surrogate does.
static size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

static void append_code_point(std::u16string& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out.push_back(static_cast<char16_t>(code_point));
        return;
    }
    // The 20 bits left after the subtraction are split ten and ten. U+1F600 gives offset 0xF600,
    // so the units are 0xD83D and 0xDE00.
    char32_t offset = code_point - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

size_t decode_utf8_sequence(const std::string& text, size_t at, char32_t& code_point) {
    static constexpr char32_t LEAD_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr char32_t SMALLEST_FOR_LENGTH[5] = {0, 0, 0x80, 0x800, 0x10000};
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = sequence_length(lead);
    // Must come before the loop, which reads length - 1 bytes beyond the lead without a check of
    // its own.
    if (length == 0 || at + length > text.size())
        return 0;
    char32_t value = lead & LEAD_MASK[length];
    for (size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Catches what well-formed bytes can still spell: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    // code_point is assigned only after this test, so a failure leaves it as it was.
    if (value < SMALLEST_FOR_LENGTH[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    code_point = value;
    return length;
}

std::optional<std::u16string> utf16_from_utf8(const std::string& text) {
    std::u16string out;
    size_t at = 0;
    while (at < text.size()) {
        char32_t code_point = 0;
        size_t length = decode_utf8_sequence(text, at, code_point);
        if (length == 0)
            return std::nullopt;
        append_code_point(out, code_point);
        at += length;
    }
    return out;
}

static void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Decodes units; an unpaired surrogate makes the result nothing, or when keep_unpaired is
// set, the three bytes of its value.
static std::optional<std::string> convert_utf16(const std::u16string& units, bool keep_unpaired) {
    std::string out;
    for (size_t at = 0; at < units.size(); ++at) {
        char32_t unit = units[at];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as unpaired. Taking the pair advances at, or its low half would be met again as
        // unpaired.
        if (high && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
            char32_t next = units[++at];
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        } else if (high || low) {
            if (!keep_unpaired)
                return std::nullopt;
            // For 0xD800 this writes ED A0 80, which decode_utf8_sequence rejects.
            append_utf8(out, unit);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::optional<std::string> utf8_from_utf16(const std::u16string& units) {
    return convert_utf16(units, false);
}

std::string printable_utf8(const std::u16string& units) {
    // With keep_unpaired set, convert_utf16 has no path that returns nothing, so the result can be
    // dereferenced unchecked.
    return *convert_utf16(units, true);
}
