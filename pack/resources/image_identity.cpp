// From the identity options to a stub with its subsystem and resources rebuilt.
#include "pack/resources/image_identity.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "pack/resources/icon_resources.h"
#include "pack/resources/manifest_text.h"
#include "pack/files/input_file.h"
#include "pack/files/pack_error.h"
#include "pack/image/pe_image.h"
#include "pack/files/platform.h"
#include "pack/resources/resource_placement.h"
#include "pack/resources/resource_section.h"

// A manifest or icon beyond this is not one; the limit keeps a wrong path from being read whole.
static constexpr uintmax_t IDENTITY_FILE_LIMIT_BYTES = uintmax_t{64} << 20;
// These three strings get a default when the options leave them out; see version_strings_to_write.
static constexpr const char* FILE_VERSION_NAME = "FileVersion";
static constexpr const char* PRODUCT_VERSION_NAME = "ProductVersion";
static constexpr const char* ORIGINAL_FILENAME_NAME = "OriginalFilename";
// The usual names first, in this order, then any others in the order given.
static constexpr const char* STANDARD_STRING_NAMES[] = {
    "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "LegalTrademarks",
    "OriginalFilename", "ProductName", "ProductVersion", "Comments", "PrivateBuild", "SpecialBuild"};

// console is left out because the subsystem is changed in place, without rebuilding the resources;
// apply_image_identity tests it separately.
bool ImageIdentity::changes_resources() const {
    return icon || file_version || product_version || !version_strings.empty() || execution_level ||
           manifest || resources_from_main || resources_from_program;
}

// Checks the form of the options only. Icon and manifest paths are stored unopened and read in
// apply_image_identity, and resources_from_program is left for with_program_identity to set.
ImageIdentity parse_image_identity(const std::optional<std::string>& file_version,
                                   const std::optional<std::string>& product_version,
                                   const std::vector<std::string>& version_strings,
                                   const std::optional<std::string>& execution_level,
                                   bool console, const std::optional<std::string>& icon,
                                   const std::optional<std::string>& manifest, bool resources_from_main) {
    ImageIdentity identity;
    identity.console = console;
    identity.resources_from_main = resources_from_main;
    if (file_version)
        identity.file_version = parse_version_number(*file_version, "--file-version");
    if (product_version)
        identity.product_version = parse_version_number(*product_version, "--product-version");
    for (const std::string& given : version_strings) {
        // The first '=' splits, so a value may hold more of them: "Comments=a=b" gives the name
        // Comments and the value a=b. "Comments=" gives an empty value, while "=x" has no name and
        // is refused.
        size_t equals = given.find('=');
        if (equals == std::string::npos || equals == 0)
            throw PackError("option '--version-string' needs NAME=VALUE, not '" + given + "'");
        std::string name = given.substr(0, equals);
        // The comparison is exact, so names that differ only in case count as different.
        for (const VersionString& earlier : identity.version_strings)
            if (earlier.first == name)
                throw PackError("version string '" + name + "' is given twice");
        identity.version_strings.push_back({name, given.substr(equals + 1)});
    }
    if (execution_level) {
        // Must match in case too; the text is later written into the manifest as given.
        auto known = std::find(std::begin(EXECUTION_LEVELS), std::end(EXECUTION_LEVELS), *execution_level);
        if (known == std::end(EXECUTION_LEVELS))
            throw PackError("option '--execution-level' needs asInvoker, highestAvailable or "
                            "requireAdministrator, not '" + *execution_level + "'");
        identity.execution_level = *execution_level;
    }
    if (icon)
        identity.icon = std::filesystem::path(*icon);
    if (manifest)
        identity.manifest = std::filesystem::path(*manifest);
    return identity;
}

// Reads a whole file after measuring it. An empty file gives an empty vector, which is left to the
// caller's own checks.
static std::vector<unsigned char> read_identity_file(const std::filesystem::path& path,
                                                     const std::string& what) {
    std::ifstream file = open_regular_file(path, "the " + what);
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    file.seekg(0);
    // tellg gives -1 on failure, so the sign is tested before the cast to an unsigned type, where
    // -1 would turn into a huge size.
    if (size < 0 || !file)
        throw PackError("can't read the " + what + " '" + display_path(path) + "'");
    // Refused before the vector is allocated, so the limit bounds the memory as well as the
    // reading.
    if (static_cast<uintmax_t>(size) > IDENTITY_FILE_LIMIT_BYTES)
        throw PackError("the " + what + " '" + display_path(path) + "' is too large (" + std::to_string(size) +
                        " bytes)");
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a read error, or a file that became shorter after it was measured.
    if (static_cast<size_t>(file.gcount()) != bytes.size())
        throw PackError("can't read the " + what + " '" + display_path(path) + "'");
    return bytes;
}

// The pointer leads into strings and holds only until that vector changes, so callers test it or
// copy from it at once.
static const VersionString* find_string(const std::vector<VersionString>& strings, const std::string& name) {
    for (const VersionString& string : strings)
        if (string.first == name)
            return &string;
    return nullptr;
}

// The strings as written: the given ones, the version strings from the numbers and the
// output's file name where they are not given, standard names first.
static std::vector<VersionString> version_strings_to_write(const ImageIdentity& identity,
                                                           const VersionInformation& information,
                                                           const std::string& output_name) {
    // Works on a copy, so the defaults added below don't reach the identity. Each default is added
    // only if its name is absent, so a string given by the user wins even when it differs from the
    // number.
    std::vector<VersionString> given = identity.version_strings;
    if (!find_string(given, FILE_VERSION_NAME))
        given.push_back({FILE_VERSION_NAME, information.file_version.text});
    if (!find_string(given, PRODUCT_VERSION_NAME))
        given.push_back({PRODUCT_VERSION_NAME, information.product_version.text});
    if (!find_string(given, ORIGINAL_FILENAME_NAME))
        given.push_back({ORIGINAL_FILENAME_NAME, output_name});
    // Two passes set the order. Given Zeta and ProductName, the result is FileVersion,
    // OriginalFilename, ProductName, ProductVersion, Zeta.
    std::vector<VersionString> ordered;
    for (const char* name : STANDARD_STRING_NAMES)
        if (const VersionString* string = find_string(given, name))
            ordered.push_back(*string);
    // Takes only what the first pass did not place, so no name is written twice.
    for (const VersionString& string : given)
        if (!find_string(ordered, string.first))
            ordered.push_back(string);
    return ordered;
}

// A version number not given takes the other one's; with neither, 0.0.0.0.
static void put_version_resource(std::vector<Resource>& resources, const ImageIdentity& identity,
                                 const std::string& output_name) {
    VersionInformation information;
    VersionNumber zero;
    zero.text = "0.0.0.0";
    information.file_version = identity.file_version.value_or(identity.product_version.value_or(zero));
    information.product_version = identity.product_version.value_or(information.file_version);
    // Needs both numbers in place, since their text supplies the default strings.
    information.strings = version_strings_to_write(identity, information, output_name);
    // The old version resource goes entirely; its strings are not merged into the new one.
    remove_resources(resources, RESOURCE_TYPE_VERSION);
    resources.push_back(Resource{{u"", RESOURCE_TYPE_VERSION}, {u"", 1}, RESOURCE_LANGUAGE_US_ENGLISH,
                                 build_version_resource(information)});
}

// required: --resources-from-main, which refuses a main module with neither.
static void take_main_module_resources(std::vector<Resource>& resources,
                                       MainModule& main_module, bool required) {
    const std::string& what = main_module.what;
    const std::vector<Resource>& main_resources = main_module_resources(main_module);
    // Throws for a damaged icon group even when required is false.
    std::vector<IconImage> icons = icon_images_from_resources(main_resources, what);
    const Resource* version = find_resource(main_resources, RESOURCE_TYPE_VERSION);
    if (required && icons.empty() && version == nullptr)
        throw PackError(what + " has no icon and no version information for --resources-from-main");
    // Each kind is replaced only if the main module has it, so a module with an icon but no
    // version information leaves the version resource in resources as it was.
    if (!icons.empty())
        put_icon_resources(resources, icons);
    if (version != nullptr) {
        remove_resources(resources, RESOURCE_TYPE_VERSION);
        // Copied whole, with its own name and language, unlike the resource that
        // put_version_resource builds.
        resources.push_back(*version);
    }
}

// Fills in what the program itself can tell, on a copy of the given options. Options given for the
// execution level or manifest win over the program's.
ImageIdentity with_program_identity(const ImageIdentity& given, MainModule& program) {
    ImageIdentity identity = given;
    // Only ever switches console on; a program with another subsystem leaves a given console
    // option alone.
    if (program.facts.subsystem == SUBSYSTEM_WINDOWS_CONSOLE)
        identity.console = true;
    const std::string& what = program.what;
    const std::vector<Resource>& resources = main_module_resources(program);
    // Decodes the images only to learn whether there are any, so a damaged icon group throws here
    // already.
    bool has_icon = !icon_images_from_resources(resources, what).empty();
    bool has_version = find_resource(resources, RESOURCE_TYPE_VERSION) != nullptr;
    // Stays false when the program has neither, so a plain program alone causes no rebuild. Unlike
    // resources_from_main, this flag does not make the absence of both an error.
    identity.resources_from_program = has_icon || has_version;
    const Resource* manifest = find_resource(resources, RESOURCE_TYPE_MANIFEST);
    // A given manifest also blocks the program's level, which would otherwise be written into that
    // manifest by put_manifest.
    if (manifest != nullptr && !identity.execution_level && !identity.manifest) {
        std::string level = execution_level_of(
            std::string(manifest->data.begin(), manifest->data.end()));
        // asInvoker is the stub's own level: asking for it again would rebuild the
        // resources for nothing. An unknown level is left to the program's own start.
        bool known = std::find(std::begin(EXECUTION_LEVELS), std::end(EXECUTION_LEVELS), level) !=
                     std::end(EXECUTION_LEVELS);
        if (known && level != "asInvoker")
            identity.execution_level = level;
    }
    return identity;
}

// Chooses the base text, a given file before the stub's own, then sets the execution level in it.
// Giving both options therefore changes the level inside the given manifest.
static void put_manifest(std::vector<Resource>& resources, const ImageIdentity& identity) {
    const Resource* stub_manifest = find_resource(resources, RESOURCE_TYPE_MANIFEST);
    std::string text;
    // Names the source of the text in error messages; replaced below when a file is given.
    std::string what = "the stub's manifest";
    if (identity.manifest) {
        what = "the manifest '" + display_path(*identity.manifest) + "'";
        std::vector<unsigned char> bytes = read_identity_file(*identity.manifest, "manifest");
        text.assign(bytes.begin(), bytes.end());
        check_manifest_text(text, what);
    } else if (stub_manifest != nullptr) {
        text.assign(stub_manifest->data.begin(), stub_manifest->data.end());
    } else {
        throw PackError("the stub has no manifest whose execution level could be changed");
    }
    if (identity.execution_level)
        text = with_execution_level(text, *identity.execution_level, what);
    // Taken before remove_resources, because stub_manifest was found in resources and must not be
    // used once that vector changes. Keeping the language puts the new manifest in the old one's
    // place.
    uint16_t language = stub_manifest != nullptr ? stub_manifest->language : RESOURCE_LANGUAGE_NEUTRAL;
    remove_resources(resources, RESOURCE_TYPE_MANIFEST);
    resources.push_back(Resource{{u"", RESOURCE_TYPE_MANIFEST}, {u"", 1}, language,
                                 std::vector<unsigned char>(text.begin(), text.end())});
}

// Leaves stub untouched and returns a changed copy. Resources are replaced from the general to the
// specific: the main module's first, then the icon, version and manifest options, so that an
// explicit option overrides what was taken over.
StubImage apply_image_identity(const StubImage& stub, const ImageIdentity& identity,
                               MainModule& main_module, const std::string& output_name) {
    // Nothing to change, so the stub is returned with the same bytes and plan.
    if (!identity.changes_resources() && !identity.console)
        return stub;
    // The resources' replacement and the subsystem both follow the plan's layout.
    PeLayout layout = stub.plan.layout;
    // Working copies of the bytes and layout; the stub's own are still needed for replanning.
    std::vector<unsigned char> image = stub.bytes;
    // Stays empty unless the resources are rebuilt, and so also decides below which way the plan
    // is updated.
    std::optional<size_t> changed_from;
    if (identity.changes_resources()) {
        std::vector<Resource> resources = read_image_resources(stub.bytes, layout, "the stub");
        // Only resources_from_main is passed as required, so resources taken from the program may
        // lack both icon and version.
        if (identity.resources_from_main || identity.resources_from_program)
            take_main_module_resources(resources, main_module, identity.resources_from_main);
        if (identity.icon)
            put_icon_resources(resources, parse_icon_file(read_identity_file(*identity.icon, "icon file"),
                                                          "the icon file '" + display_path(*identity.icon) + "'"));
        // Any one of the version options builds a complete new version resource, which displaces
        // one just taken from the main module, strings included.
        if (identity.file_version || identity.product_version || !identity.version_strings.empty())
            put_version_resource(resources, identity, output_name);
        if (identity.manifest || identity.execution_level)
            put_manifest(resources, identity);
        // Gives the optional a value first, since *changed_from may not be used while it is empty.
        changed_from = 0;
        image = replace_stub_resources(stub.bytes, layout, resources, *changed_from);
    }
    // Comes after the rebuild, which assigns a whole new image and would discard a subsystem set
    // earlier.
    if (identity.console)
        set_image_subsystem(image, layout, SUBSYSTEM_WINDOWS_CONSOLE);
    // Rebuilt resources can alter sizes and places, so the plan is worked out anew from the
    // rebuilt image.
    if (changed_from)
        return replan_rebuilt_stub(stub, std::move(image), layout, *changed_from);
    // The subsystem alone changes no size, no place and no marker.
    StubImage console = stub;
    // Only the bytes and the layout are swapped in; the rest of the plan is carried over from the
    // stub.
    console.bytes = std::move(image);
    console.plan.layout = layout;
    return console;
}
