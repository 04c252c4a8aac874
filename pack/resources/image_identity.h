// What the person packing chooses of the packed executable's identity: subsystem, icon,
// version information and manifest, and applying it to the launcher stub.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/image/payload_section_plan.h"
#include "pack/resources/main_module.h"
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
    // Program mode: the main module's icon and version information where it has them
    // (with no refusal when it has neither), as resources_from_main takes them.
    bool resources_from_program = false;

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

// The stub with identity applied, planned anew where its bytes changed, for an output
// named output_name with main_module; the stub unchanged when identity asks for nothing.
// Reads and checks the icon and manifest files and takes the main module's resources.
// Throws PackError.
StubImage apply_image_identity(const StubImage& stub, const ImageIdentity& identity,
                               MainModule& main_module, const std::string& output_name);

// The identity of a packed program, which looks like the program itself: its subsystem
// (console when it is a console program, or when --console was given), its icon and
// version information where it has them, and the execution level its manifest requests
// unless --execution-level or --manifest was given. The options given win as they do with
// --resources-from-main. Throws PackError when the program's resources are damaged.
ImageIdentity with_program_identity(const ImageIdentity& given, MainModule& program);
