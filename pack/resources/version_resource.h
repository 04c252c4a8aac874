// Version information: the VS_VERSIONINFO resource (fixed numbers, one US English string
// table 040904B0 and its translation entry), built and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct VersionNumber {
    uint16_t parts[4] = {0, 0, 0, 0};
    std::string text;  // as the user wrote it: the string form
};

// "A", "A.B", "A.B.C" or "A.B.C.D", each part 0..65535, missing parts 0. Throws
// PackError naming option otherwise.
VersionNumber parse_version_number(const std::string& text, const std::string& option);

// A name and value of the string table, in UTF-8.
using VersionString = std::pair<std::string, std::string>;

struct VersionInformation {
    VersionNumber file_version;
    VersionNumber product_version;
    std::vector<VersionString> strings;  // in the order they are written
};

// The bytes of the VS_VERSIONINFO resource. Throws PackError for a string that is not
// valid UTF-8.
std::vector<unsigned char> build_version_resource(const VersionInformation& information);

struct VersionSummary {
    uint16_t file_version[4];
    uint16_t product_version[4];
    std::vector<VersionString> strings;  // of the first string table
};

// What a VS_VERSIONINFO resource holds; nothing when its bytes are not one.
std::optional<VersionSummary> read_version_resource(const std::vector<unsigned char>& resource);
