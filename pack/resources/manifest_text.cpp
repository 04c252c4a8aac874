// A small XML well-formedness checker: enough of XML 1.0 for manifests (declaration,
// comments, processing instructions, CDATA, character and entity references); a
// document type declaration is refused, as the loader does not take one either.
#include "pack/resources/manifest_text.h"

#include <cstring>
#include <set>
#include <vector>

#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"

// Checks that a manifest is well-formed XML with an assembly element as its root, and finds or
// replaces the value of its requested execution level. check_manifest_text first turns away bad
// UTF-8 and forbidden characters, then walks the text with one XmlScan, whose position the reading
// functions share and move past what they consume. Trouble is thrown as PackError, so there are no
// return codes to test on the way. find_level_value works apart from that scan, by plain text
// search, and serves both with_execution_level and execution_level_of.
static constexpr const char* REQUESTED_LEVEL_ELEMENT = "<requestedExecutionLevel";
static constexpr const char* LEVEL_ATTRIBUTE = "level";
static constexpr unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

namespace {
// The cursor that the reading functions pass along. It holds references to the text and its name,
// so both must outlive it; at is a byte offset, not a character count.
struct XmlScan {
    const std::string& text;
    const std::string& what;
    size_t at = 0;

    [[noreturn]] void fail(const std::string& reason) const {
        size_t line = 1;
        for (size_t i = 0; i < at && i < text.size(); ++i)
            line += text[i] == '\n' ? 1 : 0;
        throw PackError(what + " is not well-formed XML: " + reason + " (line " + std::to_string(line) + ")");
    }
    bool done() const { return at >= text.size(); }
    // At the end of the text the comparison is with an empty rest and gives false, so callers need
    // not ask done() first.
    bool starts(const char* prefix) const { return text.compare(at, std::strlen(prefix), prefix) == 0; }
    void skip_blanks() {
        // strchr also finds the terminating NUL of its list, so a NUL in the text would pass for a
        // blank; check_manifest_text refuses NUL before any scanning begins.
        while (!done() && std::strchr(" \t\r\n", text[at]) != nullptr)
            ++at;
    }
    // Moves past the next occurrence of end, which must come.
    void skip_past(const char* end, const char* construct) {
        size_t found = text.find(end, at);
        if (found == std::string::npos)
            fail(std::string(construct) + " is not closed");
        at = found + std::strlen(end);
    }
};
}  // namespace

// XML 1.0's Char: tab, line feed, carriage return and the rest of Unicode from U+0020,
// but surrogates, U+FFFE and U+FFFF. NUL and the other control characters are not text.
static bool is_xml_character(char32_t c) {
    if (c == 0x9 || c == 0xA || c == 0xD)
        return true;
    return (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Bytes from 0x80 up are parts of multi-byte UTF-8 characters and are accepted without a look at
// which character they form. Markup characters are ASCII, so a name still ends in front of them.
static bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

static bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

static std::string read_name(XmlScan& scan) {
    if (scan.done() || !is_name_start(scan.text[scan.at]))
        scan.fail("a name is expected");
    size_t start = scan.at;
    while (!scan.done() && is_name_char(scan.text[scan.at]))
        ++scan.at;
    return scan.text.substr(start, scan.at - start);
}

// A reference after '&': a predefined entity or a character number.
static void read_reference(XmlScan& scan) {
    static const char* ENTITIES[] = {"amp;", "lt;", "gt;", "apos;", "quot;"};
    for (const char* entity : ENTITIES)
        if (scan.starts(entity)) {
            scan.at += std::strlen(entity);
            return;
        }
    // What is left must be a number between '#' and ';'. Without a ';' the body stays empty, both
    // tests below fail and the '&' is refused, so end is a real position by the time it is used to
    // move on.
    size_t end = scan.text.find(';', scan.at);
    std::string body = end == std::string::npos ? "" : scan.text.substr(scan.at, end - scan.at);
    bool hex = body.size() > 2 && body[0] == '#' && body[1] == 'x' &&
               body.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    bool decimal = body.size() > 1 && body[0] == '#' && body.find_first_not_of("0123456789", 1) == std::string::npos;
    if (!hex && !decimal)
        scan.fail("'&' does not start a reference");
    char32_t value = 0;
    // Stops once value has passed 0x10FFFF, so a long row of digits can't wrap round to a
    // permitted character. For "#x41" the steps are 4, then 4 * 16 + 1 = 65, the letter A.
    for (size_t i = hex ? 2 : 1; i < body.size() && value <= 0x10FFFF; ++i) {
        char digit = body[i];
        // Setting bit 0x20 turns A to F into lower case, so 'B' and 'b' both give 11. The digits
        // were checked against their base above.
        unsigned digit_value = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + digit_value;
    }
    if (!is_xml_character(value))
        scan.fail("'&" + body + ";' names no character that XML allows");
    scan.at = end + 1;
}

static void read_attribute_value(XmlScan& scan) {
    if (scan.done() || (scan.text[scan.at] != '"' && scan.text[scan.at] != '\''))
        scan.fail("an attribute value is not quoted");
    // The value ends at the same kind of quote that opened it; the other kind is ordinary text
    // inside.
    char quote = scan.text[scan.at++];
    while (true) {
        if (scan.done())
            scan.fail("an attribute value is not closed");
        char c = scan.text[scan.at++];
        if (c == quote)
            return;
        if (c == '<')
            scan.fail("'<' in an attribute value");
        if (c == '&')
            read_reference(scan);
    }
}

// After '<': the name, the attributes, then '>' (true) or '/>' (false).
static bool read_start_tag(XmlScan& scan, std::string& name) {
    name = read_name(scan);
    std::set<std::string> attributes;
    while (true) {
        // Kept to see whether blanks were passed. The end of the tag may follow the name or a
        // value directly, but a further attribute may not, so b="1"c="2" is refused.
        size_t before = scan.at;
        scan.skip_blanks();
        if (scan.starts("/>")) {
            scan.at += 2;
            return false;
        }
        if (scan.starts(">")) {
            scan.at += 1;
            return true;
        }
        if (scan.at == before)
            scan.fail("attributes must be separated by blanks");
        std::string attribute = read_name(scan);
        if (!attributes.insert(attribute).second)
            scan.fail("attribute '" + attribute + "' is given twice");
        scan.skip_blanks();
        if (!scan.starts("="))
            scan.fail("attribute '" + attribute + "' has no value");
        ++scan.at;
        scan.skip_blanks();
        read_attribute_value(scan);
    }
}

// After "<!--": a comment may not hold "--" before its end, nor end in "--->".
static void skip_comment(XmlScan& scan) {
    scan.at += 4;
    size_t dashes = scan.text.find("--", scan.at);
    if (dashes == std::string::npos)
        scan.fail("a comment is not closed");
    scan.at = dashes;
    if (scan.text.compare(dashes, 3, "-->") != 0)
        scan.fail("'--' inside a comment");
    scan.at = dashes + 3;
}

// After "<?": a target name, which may be "xml" only in the declaration that begins
// the document.
static void skip_processing_instruction(XmlScan& scan) {
    // Must be judged before at moves on. Position 3 counts as the beginning only when a byte order
    // mark fills the three bytes before it.
    bool at_start = scan.at == 0 || (scan.at == 3 && scan.text.compare(0, 3, reinterpret_cast<const char*>(UTF8_BOM), 3) == 0);
    scan.at += 2;
    std::string target = read_name(scan);
    std::string lower = target;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    // Comparing in lower case catches XML and Xml as well, while a longer target that merely
    // begins with xml is let through.
    if (lower == "xml" && !at_start)
        scan.fail("an XML declaration that does not begin the document");
    scan.skip_past("?>", "a processing instruction");
}

// Comments, processing instructions and blanks, outside the root element.
static void skip_misc(XmlScan& scan) {
    while (true) {
        scan.skip_blanks();
        if (scan.starts("<!--"))
            skip_comment(scan);
        else if (scan.starts("<?"))
            skip_processing_instruction(scan);
        else
            return;
    }
}

// The root element and everything inside it, with a stack of open names.
static std::string read_root(XmlScan& scan) {
    // Elements entered and not yet left, innermost at the back. An end tag must name the back one,
    // which is what enforces nesting. An element that closes itself is not pushed, so a root of
    // that kind ends the loop after one pass.
    std::vector<std::string> open;
    std::string root;
    do {
        if (scan.done())
            scan.fail("element '" + open.back() + "' is not closed");
        char c = scan.text[scan.at];
        if (c == '&') {
            ++scan.at;
            read_reference(scan);
        } else if (c != '<') {
            if (open.empty())
                scan.fail("text outside the root element");
            if (scan.starts("]]>"))
                scan.fail("']]>' outside a CDATA section");
            ++scan.at;
        } else if (scan.starts("<!--")) {
            skip_comment(scan);
        } else if (scan.starts("<![CDATA[")) {
            scan.skip_past("]]>", "a CDATA section");
        } else if (scan.starts("<?")) {
            skip_processing_instruction(scan);
        } else if (scan.starts("<!")) {
            // Comments and CDATA sections begin with the same two characters, so their branches
            // have to come before this one.
            scan.fail("a document type declaration is not allowed");
        } else if (scan.starts("</")) {
            scan.at += 2;
            std::string name = read_name(scan);
            scan.skip_blanks();
            if (open.empty() || name != open.back() || !scan.starts(">"))
                scan.fail("end tag '" + name + "' does not close the open element");
            ++scan.at;
            open.pop_back();
        } else {
            ++scan.at;
            std::string name;
            bool has_content = read_start_tag(scan, name);
            if (root.empty())
                root = name;
            if (has_content)
                open.push_back(name);
        }
    } while (!open.empty());
    return root;
}

void check_manifest_text(const std::string& text, const std::string& what) {
    // Comes first because the loop below decodes the text sequence by sequence and advances by the
    // length it gets back.
    if (!utf16_from_utf8(text))
        throw PackError(what + " is not well-formed XML: it is not valid UTF-8");
    XmlScan scan{text, what};
    for (size_t at = 0; at < text.size();) {
        char32_t code_point = 0;
        size_t length = decode_utf8_sequence(text, at, code_point);
        if (!is_xml_character(code_point)) {
            // Moves the scan to the offending character so that fail reports its line.
            scan.at = at;
            scan.fail(code_point == 0 ? "a NUL character" : "a character that XML does not allow");
        }
        at += length;
    }
    // The byte order mark is a permitted character to the loop above, so it is stepped over here;
    // otherwise it would stand as text where the root element is expected.
    if (scan.text.compare(0, 3, reinterpret_cast<const char*>(UTF8_BOM), 3) == 0)
        scan.at = 3;
    skip_misc(scan);
    if (!scan.starts("<") || scan.starts("<!"))
        scan.fail("no root element");
    std::string root = read_root(scan);
    skip_misc(scan);
    if (!scan.done())
        scan.fail("something follows the root element");
    // Cuts off a namespace prefix: in "ms:assembly" the colon is at 2, so the part from 3 on is
    // compared. Without a colon the whole name is used.
    std::string local = root.substr(root.find(':') == std::string::npos ? 0 : root.find(':') + 1);
    if (local != "assembly")
        throw PackError(what + " is not a manifest: its root element is '" + root + "', not 'assembly'");
}

// The position and length of the level attribute's value; npos when absent.
static std::pair<size_t, size_t> find_level_value(const std::string& text) {
    size_t element = text.find(REQUESTED_LEVEL_ELEMENT);
    if (element == std::string::npos)
        return {std::string::npos, 0};
    size_t tag_end = text.find('>', element);
    // The search is case sensitive, so the Level in the element's own name does not match. The
    // loop stays inside the tag, and a search that finds nothing gives npos, which ends it too.
    for (size_t at = text.find(LEVEL_ATTRIBUTE, element); at < tag_end; at = text.find(LEVEL_ATTRIBUTE, at + 1)) {
        size_t after = at + std::strlen(LEVEL_ATTRIBUTE);
        bool word_start = std::strchr(" \t\r\n", text[at - 1]) != nullptr;
        // The first character that is neither blank nor '='. For the attribute itself that is the
        // opening quote with an '=' before it; for a longer word such as levels it is the 's', in
        // front of any '=', and the match is passed over.
        size_t quote = text.find_first_not_of(" \t\r\n=", after);
        if (!word_start || text.find('=', after) >= quote || quote >= tag_end ||
            (text[quote] != '"' && text[quote] != '\''))
            continue;
        size_t close = text.find(text[quote], quote + 1);
        // The range leaves out both quotes: with the quotes at 30 and 40 it starts at 31 and is 9
        // long, the size of asInvoker.
        if (close < tag_end)
            return {quote + 1, close - quote - 1};
    }
    return {std::string::npos, 0};
}

std::string with_execution_level(const std::string& text, const std::string& level, const std::string& what) {
    auto [at, length] = find_level_value(text);
    if (at == std::string::npos)
        throw PackError(what + " has no requestedExecutionLevel element with a level to change");
    // Only the value is exchanged, so the quotes and all other text stay as they were, and the new
    // level may differ in length from the old.
    return text.substr(0, at) + level + text.substr(at + length);
}

std::string execution_level_of(const std::string& text) {
    auto [at, length] = find_level_value(text);
    // An attribute with an empty value gives the same result as a missing one.
    return at == std::string::npos ? std::string() : text.substr(at, length);
}
