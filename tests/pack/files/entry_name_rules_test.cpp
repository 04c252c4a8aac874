// The Windows file-name rules that entry names must meet, and letter-case folding.
#include "pack/files/entry_name_rules.h"

#include <gtest/gtest.h>

// 1,023 units: four components of the 255 that one component may have.
static std::u16string long_name_of_four_components() {
    // Four times 255 plus three backslashes is 1023, so this name sits exactly on both limits and
    // must be accepted.
    std::u16string component(255, u'a');
    return component + u"\\" + component + u"\\" + component + u"\\" + component;
}

TEST(FindEntryNameProblem, AcceptsOrdinaryNames) {
    // Many of these are near misses of the device names: "CONSOLE" only begins like one, "com0"
    // and "COM10" lack a single digit from 1 to 9, "lpt" has no digit, and "nul_x" goes on without
    // a dot. U+00B4 is an accent and U+2074 a superscript four, while only superscript one to
    // three count as digits.
    const std::u16string cases[] = {u"app.dll", u"sub\\deep\\data.bin", u"CONSOLE.txt", u"com0",
                                    u"COM10", u"lpt", u".hidden", u"a b", u"\u00FCber", u"nul_x",
                                    u"COM\u00B4", u"LPT\u2074", u"\U0001F600.txt",
                                    std::u16string(255, u'a'), long_name_of_four_components()};
    for (const std::u16string& name : cases) {
        SCOPED_TRACE(::testing::PrintToString(name.size()));
        EXPECT_EQ(std::nullopt, find_entry_name_problem(name));
    }
}

TEST(FindEntryNameProblem, NamesTheProblem) {
    struct Case { std::u16string name; const char* problem; };
    const Case cases[] = {
        {std::u16string(1024, u'a'), "more than 1023 UTF-16 units (1024)"},
        {u"a\u0001b", "a control character"},
        {u"tab\there", "a control character"},
        {u"a<b", "the reserved character '<'"},
        {u"a>b", "the reserved character '>'"},
        {u"c:d", "the reserved character ':'"},
        {u"q\"", "the reserved character '\"'"},
        {u"a/b", "the reserved character '/'"},
        {u"a|b", "the reserved character '|'"},
        {u"a?", "the reserved character '?'"},
        {u"a*", "the reserved character '*'"},
        {u"dir.\\x", "a component that ends in a dot or blank"},
        {u"x\\name ", "a component that ends in a dot or blank"},
        {u"..\\x", "a '.' or '..' component"},
        {u"a\\.\\x", "a '.' or '..' component"},
        {std::u16string(256, u'a'), "a component of more than 255 UTF-16 units (256)"},
        {u"odd\xD800.txt", "an unpaired surrogate, which is not Unicode text"},
        {u"odd\xDC00\xD800", "an unpaired surrogate, which is not Unicode text"},
        {u"com\u00B9", "the device name 'COM\xC2\xB9'"},
        {u"COM\u00B2.log", "the device name 'COM\xC2\xB2'"},
        {u"sub\\lpt\u00B3.txt", "the device name 'LPT\xC2\xB3'"},
        {u"a\\\\b", "an empty path component"},
        {u"\\a", "an empty path component"},
        {u"CON", "the device name 'CON'"},
        {u"sub\\prn.txt", "the device name 'PRN'"},
        {u"Aux.tar.gz", "the device name 'AUX'"},
        {u"nul .log", "the device name 'NUL'"},
        {u"com1", "the device name 'COM1'"},
        {u"LPT9.dll", "the device name 'LPT9'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        // Compares the whole text and not a fragment, so a change of wording has to be made here
        // too.
        EXPECT_EQ(std::optional<std::string>(c.problem), find_entry_name_problem(c.name));
    }
}

TEST(FoldLetterCase, MakesNamesThatWindowsTakesForOneEqual) {
    struct Case { std::u16string a; std::u16string b; bool same; };
    // The last pair guards against folding by a fixed distance: U+00F7 and U+00D7 lie 0x20 apart,
    // just as U+00E9 and U+00C9 do, but are not letters. The distance also varies among real
    // pairs: 1 for U+0142 and 0x50 for U+0451.
    const Case cases[] = {
        {u"Readme.TXT", u"README.txt", true},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true},     // Latin-1
        {u"\u0142\u00F3d\u017A", u"\u0141\u00D3D\u0179", true},  // Latin Extended-A
        {u"\u03B1\u03B2", u"\u0391\u0392", true},       // Greek
        {u"\u0434\u0451", u"\u0414\u0401", true},       // Cyrillic
        {u"a.txt", u"b.txt", false},
        {u"\u00F7", u"\u00D7", false},                  // division and multiplication signs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a.size()));
        // Folds both sides, so the test does not depend on whether folding goes to capitals or to
        // small letters.
        EXPECT_EQ(c.same, fold_letter_case(c.a) == fold_letter_case(c.b));
    }
}

TEST(EntryNameSet, NamesTheEarlierNameOfEveryClashWindowsWouldMeet) {
    struct Case { std::u16string first; std::u16string second; const char* reason; };
    // A file can clash with a folder in either order, so both are here: the file "a" before
    // "a\b.txt", and "sub\x.txt" before the file "SUB". An exact repeat is reported like a
    // difference in letter case.
    const Case cases[] = {
        {u"Readme.txt", u"README.TXT", "their names differ only in letter case"},
        {u"a", u"a\\b.txt", "a file and a folder of one name, letter case aside"},
        {u"sub\\x.txt", u"SUB", "a file and a folder of one name, letter case aside"},
        {u"d\\e\\f.bin", u"D\\E", "a file and a folder of one name, letter case aside"},
        {u"\u0434.txt", u"\u0414.TXT", "their names differ only in letter case"},
        {u"same", u"same", "their names differ only in letter case"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EntryNameSet names;
        EXPECT_EQ(std::nullopt, names.add(c.first));
        std::optional<NameClash> clash = names.add(c.second);
        // Stops the test when no clash is reported, since the lines below read through the
        // optional.
        ASSERT_TRUE(clash);
        // The earlier name must come back as it was added and not in its folded form, because
        // messages show it to the user.
        EXPECT_EQ(c.first, clash->earlier);
        EXPECT_EQ(c.reason, clash->reason);
    }
    // None of these clash: two files may share the folder "a", "ab" and "a.b" only begin with the
    // same letter, and the "a" inside "b" is a different path.
    EntryNameSet apart;
    for (const char16_t* name : {u"a\\b", u"a\\c", u"ab", u"a.b\\c", u"b\\a"})
        EXPECT_EQ(std::nullopt, apart.add(name));
}
