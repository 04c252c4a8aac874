// Version numbers as the user writes them, and the VS_VERSIONINFO tree read back.
#include "pack/resources/version_resource.h"

#include <gtest/gtest.h>

#include "pack/files/pack_error.h"

TEST(ParseVersionNumber, TakesOneToFourPartsUpTo65535) {
    struct Case { const char* text; uint16_t parts[4]; };
    const Case cases[] = {{"1", {1, 0, 0, 0}},         {"1.2", {1, 2, 0, 0}},
                          {"0.0.0.0", {0, 0, 0, 0}},   {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
                          {"10.020.3", {10, 20, 3, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VersionNumber number = parse_version_number(c.text, "--file-version");
        EXPECT_EQ(std::vector<uint16_t>(c.parts, c.parts + 4), std::vector<uint16_t>(number.parts, number.parts + 4));
        EXPECT_EQ(c.text, number.text);
    }
    const char* refused[] = {"", "1.2.3.4.5", "65536", "1.", ".1", "1..2", "-1", "+1", "1.a", "1,2", " 1", "1 "};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_version_number(text, "--file-version"), PackError);
    }
}

TEST(BuildVersionResource, ReadsBackNumbersAndStringsInOrder) {
    VersionInformation information;
    information.file_version = parse_version_number("1.2.3.4", "f");
    information.product_version = parse_version_number("65535.0.7", "p");
    // Values of every length modulo four, so the padding between blocks is exercised.
    information.strings = {{"CompanyName", ""}, {"A", "x"}, {"FileDescription", "\xC3\xBC" "ber"},
                           {"Comments", "three"}, {"LegalCopyright", "\xC2\xA9 2026, four words here"}};
    std::vector<unsigned char> bytes = build_version_resource(information);
    EXPECT_EQ(0u, bytes.size() % 4);
    EXPECT_EQ(bytes.size(), size_t{bytes[0]} | size_t{bytes[1]} << 8);
    std::optional<VersionSummary> summary = read_version_resource(bytes);
    ASSERT_TRUE(summary);
    EXPECT_EQ(std::vector<uint16_t>({1, 2, 3, 4}),
              std::vector<uint16_t>(summary->file_version, summary->file_version + 4));
    EXPECT_EQ(std::vector<uint16_t>({65535, 0, 7, 0}),
              std::vector<uint16_t>(summary->product_version, summary->product_version + 4));
    EXPECT_EQ(information.strings, summary->strings);
    EXPECT_FALSE(read_version_resource({1, 2, 3}));
}
