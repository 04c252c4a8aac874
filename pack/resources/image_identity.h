// What the person packing chooses of the packed executable's identity: subsystem, icon,
// version information and manifest, and applying it to the launcher stub.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/resources/version_resource.h"

struct ImageIdentity {
    bool console = false;
    std::optional<std::filesystem::path> icon;
    std::optional<VersionNumber> file_version;
    std::optional<VersionNumber> product_version;
    std::vector<VersionString> version_strings;  // as given, names unique
    std::optional<std::string> execution_level;
    std::optional<std::filesystem::path> manifest;
    bool resources_from_main = false;

    // Whether the stub's resource section is rebuilt (not for the subsystem alone).
    bool changes_resources() const;
};

// The identity after checking what can be checked without files: version numbers, the
// execution level, the form of each NAME=VALUE and names given twice. Throws PackError.
ImageIdentity parse_image_identity(const std::optional<std::string>& file_version,
                                   const std::optional<std::string>& product_version,
                                   const std::vector<std::string>& version_strings,
                                   const std::optional<std::string>& execution_level,
                                   bool console, const std::optional<std::string>& icon,
                                   const std::optional<std::string>& manifest, bool resources_from_main);

// The stub with identity applied, for an output named output_name whose main module is
// the file at main_module; the stub unchanged when identity asks for nothing. Reads and
// checks the icon and manifest files and the main module's resources. Throws PackError.
std::vector<unsigned char> apply_image_identity(const std::vector<unsigned char>& stub, const ImageIdentity& identity,
                                                const std::filesystem::path& main_module,
                                                const std::string& output_name);
