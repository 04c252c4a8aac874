// UTF-8 to UTF-16 conversion of host names, and back for extraction.
#include "pack/files/utf16.h"

#include <gtest/gtest.h>

TEST(Utf16FromUtf8, ConvertsEveryLengthOfSequence) {
    struct Case { std::string text; std::u16string units; };
    const Case cases[] = {
        {"", u""},
        {"a.dll", u"a.dll"},
        {"\xC3\xBC", u"\u00FC"},                 // two bytes
        {"\xE2\x82\xAC", u"\u20AC"},             // three bytes
        {"\xF0\x9F\x98\x80", u"\U0001F600"},     // four bytes: a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.units, utf16_from_utf8(c.text));
        EXPECT_EQ(c.text, utf8_from_utf16(c.units));
    }
}

TEST(Utf16FromUtf8, RefusesInvalidSequences) {
    const std::string cases[] = {
        "\xFF",                  // never a lead byte
        "\xC3",                  // cut short
        "\xC0\xAF",              // overlong '/'
        "\xE0\x80\xAF",          // overlong, three bytes
        "\xED\xA0\x80",          // an encoded surrogate
        "\xF4\x90\x80\x80",      // past U+10FFFF
        "a\x80",                 // a lone continuation byte
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(utf16_from_utf8(text).has_value());
    }
}

TEST(Utf8FromUtf16, RefusesUnpairedSurrogatesButPrintsTheirOwnBytes) {
    std::u16string lone = u"a";
    lone.push_back(static_cast<char16_t>(0xD800));
    lone += u"b\U0001F600";
    lone.push_back(static_cast<char16_t>(0xDFFF));
    EXPECT_FALSE(utf8_from_utf16(lone).has_value());
    // Not U+FFFD: a name that holds U+FFFD itself must print differently.
    EXPECT_EQ("a\xED\xA0\x80" "b\xF0\x9F\x98\x80\xED\xBF\xBF", printable_utf8(lone));
}
