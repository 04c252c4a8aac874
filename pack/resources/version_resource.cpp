// The VS_VERSIONINFO tree: every block is a u16 length, a u16 value length, a u16 type
// (1 for text), a NUL-ended UTF-16 key, padding to four bytes, the value, and its
// children, each starting on a four-byte boundary.
#include "pack/resources/version_resource.h"

#include <charconv>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"

// Turns version numbers and strings into a tree of nested blocks and serialises it, and walks such
// bytes back into a summary. For writing, the tree is completed in memory first, then one
// recursive pass emits it and fills in each length once the children are out. For reading, blocks
// become views of offsets into the resource, each confined to its parent's range. Both directions
// align relative to the start of the resource, so it has to begin at offset 0 of its vector.
static constexpr uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
static constexpr uint32_t FIXED_STRUCTURE_VERSION = 0x00010000;
static constexpr uint32_t FIXED_FLAGS_MASK = 0x3F;
static constexpr uint32_t FILE_OS_NT_WINDOWS32 = 0x00040004;
static constexpr uint32_t FILE_TYPE_APPLICATION = 1;
static constexpr size_t FIXED_INFO_BYTES = 52;
static constexpr uint16_t TEXT_TYPE = 1;
static constexpr uint16_t BINARY_TYPE = 0;
// Spells the language and code page below as hexadecimal digits, 0409 then 04B0; the three have to
// change together.
static constexpr const char16_t* STRING_TABLE_KEY = u"040904B0";
static constexpr uint16_t TRANSLATION_LANGUAGE = 0x0409;
static constexpr uint16_t TRANSLATION_CODE_PAGE = 0x04B0;
static constexpr size_t BLOCK_HEADER_BYTES = 6;
static constexpr size_t VERSION_PARTS = 4;

// The parts left unset stay 0 while text keeps the input as written: "1.2" gives 1, 2, 0, 0 and
// the text "1.2".
VersionNumber parse_version_number(const std::string& text, const std::string& option) {
    VersionNumber number;
    number.text = text;
    auto fail = [&]() -> VersionNumber {
        throw PackError("option '" + option + "' needs a version of one to four numbers from 0 to 65535 "
                        "separated by dots, not '" + text + "'");
    };
    size_t part = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        unsigned value = 0;
        auto [stop, error] = std::from_chars(at, end, value);
        // Empty input, signs and spaces fail in from_chars. The part test has to come before the
        // store below: in "1.2.3.4.5" the fifth number arrives with part at 4, one past the array.
        if (error != std::errc() || value > 0xFFFF || part == VERSION_PARTS)
            return fail();
        number.parts[part++] = static_cast<uint16_t>(value);
        if (stop == end)
            return number;
        // A dot must be followed by something, so "1." is refused here.
        if (*stop != '.' || stop + 1 == end)
            return fail();
        at = stop + 1;
    }
}

namespace {
struct VersionBlock {
    std::u16string key;
    std::vector<unsigned char> value;
    uint16_t value_length;  // in units for text, in bytes otherwise
    uint16_t type;
    std::vector<VersionBlock> children;
};
}  // namespace

static void pad_to_four(std::vector<unsigned char>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// Recursive: a parent's length covers its children and the padding between them, but not the
// padding after its own end. The Translation block takes 6 + 22 + 2 = 30 bytes for header and key,
// is padded to 32, and with its 4 value bytes records a length of 36.
static void write_block(std::vector<unsigned char>& out, const VersionBlock& block) {
    // Padding goes in before start is taken, so it counts towards the parent and not this block.
    pad_to_four(out);
    size_t start = out.size();
    // Placeholder for the length, which is known only after the children are written.
    append_le(out, 0, 2);
    append_le(out, block.value_length, 2);
    append_le(out, block.type, 2);
    for (char16_t unit : block.key)
        append_le(out, unit, 2);
    append_le(out, 0, 2);
    pad_to_four(out);
    out.insert(out.end(), block.value.begin(), block.value.end());
    for (const VersionBlock& child : block.children)
        write_block(out, child);
    // The length field has 16 bits; a larger size would be cut off silently by the write below.
    if (out.size() - start > 0xFFFF)
        throw PackError("the version information is too long (over 65535 bytes)");
    write_u16(out.data() + start, out.size() - start);
}

static std::u16string checked_utf16(const std::string& text) {
    std::optional<std::u16string> units = utf16_from_utf8(text);
    if (!units)
        throw PackError("the version string '" + text + "' is not valid UTF-8");
    return *units;
}

static VersionBlock string_block(const VersionString& string) {
    std::u16string value = checked_utf16(string.second);
    std::vector<unsigned char> bytes;
    for (char16_t unit : value)
        append_le(bytes, unit, 2);
    append_le(bytes, 0, 2);
    // The length counts units including the NUL: "abc" gives 4 for 8 bytes. A value too long for
    // the cast also makes the block exceed 65535 bytes, so write_block throws before the result
    // can be used.
    return VersionBlock{checked_utf16(string.first), bytes, static_cast<uint16_t>(value.size() + 1), TEXT_TYPE, {}};
}

static std::vector<unsigned char> fixed_file_info(const VersionInformation& information) {
    const uint16_t* file = information.file_version.parts;
    const uint16_t* product = information.product_version.parts;
    std::vector<unsigned char> fixed;
    append_le(fixed, FIXED_SIGNATURE, 4);
    append_le(fixed, FIXED_STRUCTURE_VERSION, 4);
    append_le(fixed, uint32_t{file[0]} << 16 | file[1], 4);
    append_le(fixed, uint32_t{file[2]} << 16 | file[3], 4);
    append_le(fixed, uint32_t{product[0]} << 16 | product[1], 4);
    append_le(fixed, uint32_t{product[2]} << 16 | product[3], 4);
    append_le(fixed, FIXED_FLAGS_MASK, 4);
    append_le(fixed, 0, 4);  // no flags: not a debug, patched or pre-release build
    append_le(fixed, FILE_OS_NT_WINDOWS32, 4);
    append_le(fixed, FILE_TYPE_APPLICATION, 4);
    append_le(fixed, 0, 4);   // subtype
    append_le(fixed, 0, 8);   // no date: the output stays reproducible
    return fixed;
}

std::vector<unsigned char> build_version_resource(const VersionInformation& information) {
    VersionBlock table{STRING_TABLE_KEY, {}, 0, TEXT_TYPE, {}};
    for (const VersionString& string : information.strings)
        table.children.push_back(string_block(string));
    std::vector<unsigned char> translation;
    append_le(translation, TRANSLATION_LANGUAGE, 2);
    append_le(translation, TRANSLATION_CODE_PAGE, 2);
    VersionBlock root{u"VS_VERSION_INFO", fixed_file_info(information), FIXED_INFO_BYTES, BINARY_TYPE, {}};
    // The braces copy table, so its strings have to be in place before this line.
    root.children.push_back(VersionBlock{u"StringFileInfo", {}, 0, TEXT_TYPE, {table}});
    VersionBlock variables{u"VarFileInfo", {}, 0, TEXT_TYPE, {}};
    variables.children.push_back(VersionBlock{u"Translation", translation, 4, BINARY_TYPE, {}});
    root.children.push_back(variables);
    std::vector<unsigned char> out;
    write_block(out, root);
    return out;
}

// --- reading ---------------------------------------------------------------------------

namespace {
// Offsets count from the start of the resource, not of the block. value_at and children_at may lie
// beyond end, in which case there is no value or no child to read.
struct BlockView {
    size_t start = 0;
    size_t end = 0;  // start + the block's length
    std::u16string key;
    size_t value_at = 0;
    size_t value_bytes = 0;
    size_t children_at = 0;
};
}  // namespace

static std::optional<BlockView> read_block(const std::vector<unsigned char>& bytes, size_t start, size_t limit) {
    if (start + BLOCK_HEADER_BYTES > limit)
        return std::nullopt;
    BlockView view;
    view.start = start;
    view.end = start + read_u16(bytes.data() + start);
    size_t value_length = read_u16(bytes.data() + start + 2);
    bool text = read_u16(bytes.data() + start + 4) == TEXT_TYPE;
    // Holds the block inside its parent and makes it at least a header long, which also guarantees
    // that read_children moves forward.
    if (view.end > limit || view.end < start + BLOCK_HEADER_BYTES)
        return std::nullopt;
    size_t at = start + BLOCK_HEADER_BYTES;
    for (; at + 2 <= view.end && read_u16(bytes.data() + at) != 0; at += 2)
        view.key.push_back(static_cast<char16_t>(read_u16(bytes.data() + at)));
    // Skips the NUL and rounds up to four: the 15-unit root key ends at 36, and (36 + 5) / 4 * 4
    // gives 40.
    at = (at + 2 + 3) / 4 * 4;
    view.value_at = at;
    view.value_bytes = text ? value_length * 2 : value_length;
    // A value length that overshoots is cut to the block's end, so later reads of the value stay
    // in the resource.
    if (view.value_at + view.value_bytes > view.end)
        view.value_bytes = view.end > view.value_at ? view.end - view.value_at : 0;
    view.children_at = (view.value_at + view.value_bytes + 3) / 4 * 4;
    return view;
}

// Stops at the first malformed child and keeps those before it.
static std::vector<BlockView> read_children(const std::vector<unsigned char>& bytes, const BlockView& parent) {
    std::vector<BlockView> children;
    for (size_t at = parent.children_at; at < parent.end;) {
        std::optional<BlockView> child = read_block(bytes, at, parent.end);
        if (!child || child->end == at)
            break;
        children.push_back(*child);
        // A child's length leaves out the padding behind it, so an end of 90 continues at 92.
        at = (child->end + 3) / 4 * 4;
    }
    return children;
}

// Here count is in bytes; an odd last byte is ignored, and the text ends at the first NUL or at
// count, whichever comes first.
static std::string text_of(const std::vector<unsigned char>& bytes, size_t at, size_t count) {
    std::u16string units;
    for (size_t i = 0; i + 1 < count; i += 2) {
        auto unit = static_cast<char16_t>(read_u16(bytes.data() + at + i));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return printable_utf8(units);
}

std::optional<VersionSummary> read_version_resource(const std::vector<unsigned char>& resource) {
    std::optional<BlockView> root = read_block(resource, 0, resource.size());
    // The size test precedes the signature read, so that read and the version reads below stay
    // within the value.
    if (!root || root->key != u"VS_VERSION_INFO" || root->value_bytes < FIXED_INFO_BYTES ||
        read_u32(resource.data() + root->value_at) != FIXED_SIGNATURE)
        return std::nullopt;
    VersionSummary summary{};
    const unsigned char* fixed = resource.data() + root->value_at;
    for (size_t i = 0; i < VERSION_PARTS; ++i) {
        summary.file_version[i] = read_u16(fixed + 8 + (i ^ 1) * 2);
        summary.product_version[i] = read_u16(fixed + 16 + (i ^ 1) * 2);
    }
    for (const BlockView& child : read_children(resource, *root)) {
        if (child.key != u"StringFileInfo")
            continue;
        std::vector<BlockView> tables = read_children(resource, child);
        // Without a string table the summary still carries the fixed numbers, with strings left
        // empty.
        if (tables.empty())
            break;
        for (const BlockView& string : read_children(resource, tables[0]))
            summary.strings.push_back({printable_utf8(string.key), text_of(resource, string.value_at, string.value_bytes)});
        break;
    }
    return summary;
}
