// Windows file-name rules applied to entry names before anything is written.
#include "pack/files/entry_name_rules.h"

#include <array>
#include <string_view>

#include "pack/files/utf16.h"
#include "format/payload_format.h"

// Decides whether a UTF-16 entry name can exist on Windows and whether two names would collide
// there. find_entry_name_problem splits a name at backslashes and hands each piece to
// find_component_problem, which gives the first reason it finds or nothing. EntryNameSet compares
// folded names and keeps the originals for messages. It does not validate what it is given, so a
// caller that needs both checks must make both.
static constexpr char16_t NAME_SEPARATOR = u'\\';
static constexpr std::u16string_view RESERVED_CHARACTERS = u"<>:\"/\\|?*";
static constexpr std::array<std::u16string_view, 4> PLAIN_DEVICE_NAMES = {u"CON", u"PRN", u"AUX",
                                                                          u"NUL"};
static constexpr std::array<std::u16string_view, 2> NUMBERED_DEVICE_NAMES = {u"COM", u"LPT"};
// Windows takes the superscript digits one, two and three for device numbers as well.
static constexpr std::u16string_view DEVICE_DIGITS = u"123456789\u00B9\u00B2\u00B3";
// NTFS and the Windows API refuse a longer name of one file or folder.
static constexpr size_t COMPONENT_MAX_UNITS = 255;

char16_t ascii_upper(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
}

// Cuts at the first dot, not the last: "nul .tar.gz" becomes "nul ", then "NUL". Without a dot,
// find returns npos and substr keeps the whole component.
std::u16string device_stem(const std::u16string& component) {
    std::u16string stem = component.substr(0, component.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.pop_back();
    for (char16_t& unit : stem)
        unit = ascii_upper(unit);
    return stem;
}

static bool is_device_name(const std::u16string& component) {
    std::u16string stem = device_stem(component);
    for (std::u16string_view device : PLAIN_DEVICE_NAMES)
        if (stem == device)
            return true;
    // The size test makes the digit exactly one unit: COM1 matches, while COM, COM0 and COM10
    // don't.
    for (std::u16string_view device : NUMBERED_DEVICE_NAMES)
        if (stem.size() == 4 && std::u16string_view(stem).substr(0, 3) == device &&
            DEVICE_DIGITS.find(stem[3]) != std::u16string_view::npos)
            return true;
    return false;
}

bool is_device_stem(const std::u16string& stem) {
    return is_device_name(stem);
}

static bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

static bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool has_unpaired_surrogate(const std::u16string& units) {
    // A valid pair is skipped as a whole, so its low half isn't taken for a stray one: D83D DE00
    // passes, DE00 D83D fails at its first unit.
    for (size_t i = 0; i < units.size(); ++i) {
        if (is_high_surrogate(units[i]) && i + 1 < units.size() && is_low_surrogate(units[i + 1]))
            ++i;
        else if (is_high_surrogate(units[i]) || is_low_surrogate(units[i]))
            return true;
    }
    return false;
}

std::optional<std::string> find_component_problem(const std::u16string& component) {
    if (component.empty())
        return "an empty path component";
    if (component.size() > COMPONENT_MAX_UNITS)
        return "a component of more than " + std::to_string(COMPONENT_MAX_UNITS) +
               " UTF-16 units (" + std::to_string(component.size()) + ")";
    if (has_unpaired_surrogate(component))
        return "an unpaired surrogate, which is not Unicode text";
    for (char16_t unit : component) {
        if (unit >= 1 && unit <= 31)
            return "a control character";
        if (unit == 0)
            return "a NUL character";
        // The cast to char loses nothing, as the reserved characters are all ASCII.
        if (RESERVED_CHARACTERS.find(unit) != std::u16string_view::npos)
            return std::string("the reserved character '") + static_cast<char>(unit) + "'";
    }
    // Comes before the trailing-dot test, which would otherwise catch both names and give a less
    // exact reason.
    if (component == u"." || component == u"..")
        return "a '.' or '..' component";
    // back() needs a non-empty component, which the first check of this function ensures.
    if (component.back() == u'.' || component.back() == u' ')
        return "a component that ends in a dot or blank";
    if (is_device_name(component))
        return "the device name '" + printable_utf8(device_stem(component)) + "'";
    return std::nullopt;
}

std::optional<std::string> find_entry_name_problem(const std::u16string& name) {
    if (name.size() > ENTRY_NAME_MAX_UNITS)
        return "more than " + std::to_string(ENTRY_NAME_MAX_UNITS) + " UTF-16 units (" +
               std::to_string(name.size()) + ")";
    size_t start = 0;
    // Empty pieces are checked too, so an empty name, a leading or trailing backslash and a
    // doubled one are all refused. For the last piece end is npos, and the oversized length makes
    // substr take the rest.
    while (true) {
        size_t end = name.find(NAME_SEPARATOR, start);
        auto problem = find_component_problem(name.substr(start, end - start));
        if (problem)
            return problem;
        if (end == std::u16string::npos)
            return std::nullopt;
        start = end + 1;
    }
}

// Maps one unit to one unit and leaves the backslash alone, so a folded name keeps its length and
// its separators stay in place.
static char16_t fold_unit(char16_t unit) {
    if (unit >= u'a' && unit <= u'z')
        return static_cast<char16_t>(unit - 0x20);
    // 0xF7 is the division sign, not a letter. 0xE9 becomes 0xC9.
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7)  // Latin-1 lower case
        return static_cast<char16_t>(unit - 0x20);
    if (unit == 0xFF)
        return 0x178;
    // Latin Extended-A pairs upper and lower case as even and odd units, with the
    // parity swapped between U+0139 and U+0148 and again from U+0179.
    if (unit >= 0x100 && unit <= 0x137 && (unit & 1))
        return static_cast<char16_t>(unit - 1);
    // Here the lower-case letters are the even units: 0x13A becomes 0x139.
    if (unit >= 0x139 && unit <= 0x148 && !(unit & 1))
        return static_cast<char16_t>(unit - 1);
    if (unit >= 0x14A && unit <= 0x177 && (unit & 1))
        return static_cast<char16_t>(unit - 1);
    if (unit >= 0x179 && unit <= 0x17E && !(unit & 1))
        return static_cast<char16_t>(unit - 1);
    // 0x3C3 becomes 0x3A3; the final sigma would land on 0x3A2, which is no letter.
    if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2)  // Greek, final sigma aside
        return static_cast<char16_t>(unit - 0x20);
    if (unit >= 0x430 && unit <= 0x44F)  // Cyrillic
        return static_cast<char16_t>(unit - 0x20);
    // This row lies 0x50 above its capitals: 0x451 becomes 0x401.
    if (unit >= 0x450 && unit <= 0x45F)
        return static_cast<char16_t>(unit - 0x50);
    return unit;
}

std::u16string fold_letter_case(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& unit : folded)
        unit = fold_unit(unit);
    return folded;
}

// Catches a file and folder clash in either order: "Lib\a" then "lib" is found in folders_, "lib"
// then "Lib\a" in files_. A clash found at a deeper folder leaves the shallower ones recorded
// though the name itself is not added, so a set that reported a clash is not as it was before the
// call.
std::optional<NameClash> EntryNameSet::add(const std::u16string& name) {
    std::u16string folded = fold_letter_case(name);
    if (auto file = files_.find(folded); file != files_.end())
        return NameClash{file->second, "their names differ only in letter case"};
    if (auto folder = folders_.find(folded); folder != folders_.end())
        return NameClash{folder->second, "a file and a folder of one name, letter case aside"};
    // Visits each parent folder from the top: A\B\C gives A, then A\B. emplace keeps an existing
    // entry, so a folder stays tied to the first name that needed it.
    for (size_t at = folded.find(NAME_SEPARATOR); at != std::u16string::npos;
         at = folded.find(NAME_SEPARATOR, at + 1)) {
        std::u16string folder = folded.substr(0, at);
        if (auto file = files_.find(folder); file != files_.end())
            return NameClash{file->second, "a file and a folder of one name, letter case aside"};
        folders_.emplace(folder, name);
    }
    files_.emplace(folded, name);
    return std::nullopt;
}
