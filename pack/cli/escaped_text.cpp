// Escaping of names for the packer's output and error lines.
#include "pack/cli/escaped_text.h"

#include "pack/files/utf16.h"

static constexpr char ESCAPE_START[] = "\\x{";
static constexpr char ESCAPE_END = '}';

// Line and paragraph separators break a line in some terminals and viewers.
static bool is_escaped_code_point(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
           code_point == 0x2029;
}

// The length of the character at text[at] (1 for a byte outside UTF-8), and in escaped
// whether it prints as escapes.
static size_t character_at(const std::string& text, size_t at, bool& escaped) {
    char32_t code_point = 0;
    size_t length = decode_utf8_sequence(text, at, code_point);
    escaped = length == 0 || is_escaped_code_point(code_point);
    return length == 0 ? 1 : length;
}

// An escape's output starts with a backslash, never with "x{", so only literal text
// behind a backslash can complete the start of an escape.
static bool begins_escape_start(const std::string& text, size_t at) {
    return text.compare(at, 3, ESCAPE_START) == 0;
}

static void append_escaped_byte(std::string& out, unsigned char byte) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    out += ESCAPE_START;
    out.push_back(HEX_DIGITS[byte >> 4]);
    out.push_back(HEX_DIGITS[byte & 0xF]);
    out.push_back(ESCAPE_END);
}

std::string escape_for_output(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool escaped = false;
        size_t length = character_at(text, at, escaped);
        if (escaped || begins_escape_start(text, at)) {
            for (size_t i = 0; i < length; ++i)
                append_escaped_byte(out, static_cast<unsigned char>(text[at + i]));
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}
