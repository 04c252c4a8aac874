// Prints what Windows shows of the image in front of the payload.
#include "pack/cli/identity_listing.h"

#include <algorithm>

#include "format/payload_descriptor_layout.h"
#include "pack/bundle/entry_list_reader.h"
#include "pack/cli/escaped_text.h"
#include "pack/files/pack_error.h"
#include "pack/image/main_module_kind.h"
#include "pack/image/payload_verifier.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/manifest_text.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_section.h"
#include "pack/resources/version_resource.h"

// Turns an opened executable's header field and parsed resources into text lines.
// print_image_identity drives the rest: it prints the subsystem first, then hands the same
// resource list to the icon, version and manifest printers, which each look up their own resource
// type and print a "none" line when it is absent. Nothing is kept between calls, and text taken
// from the file passes through escape_for_output before it is printed.
static std::string subsystem_text(uint16_t subsystem) {
    if (subsystem == SUBSYSTEM_WINDOWS_GUI)
        return "windows (2)";
    if (subsystem == SUBSYSTEM_WINDOWS_CONSOLE)
        return "console (3)";
    return "other (" + std::to_string(subsystem) + ")";
}

static void print_icon(const std::vector<Resource>& resources, std::ostream& out) {
    const Resource* group = find_resource(resources, RESOURCE_TYPE_GROUP_ICON);
    // A missing icon group and a group that lists no images both give an empty vector, and so the
    // same "none".
    std::vector<IconSummary> images = group != nullptr ? read_icon_group(group->data) : std::vector<IconSummary>();
    out << "icon: ";
    if (images.empty())
        out << "none";
    else
        out << images.size() << (images.size() == 1 ? " image:" : " images:");
    // The first image follows the colon after a space, later ones after a comma. A bit count of 0
    // is left out, so two images can print as "icon: 2 images: 16x16 32-bit, 256x256".
    for (size_t i = 0; i < images.size(); ++i) {
        out << (i == 0 ? " " : ", ") << images[i].width << 'x' << images[i].height;
        if (images[i].bit_count != 0)
            out << ' ' << images[i].bit_count << "-bit";
    }
    out << '\n';
}

static std::string dotted(const uint16_t parts[4]) {
    return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' + std::to_string(parts[2]) + '.' +
           std::to_string(parts[3]);
}

static void print_version(const std::vector<Resource>& resources, std::ostream& out) {
    const Resource* version = find_resource(resources, RESOURCE_TYPE_VERSION);
    // An absent resource and one that read_version_resource returns no value for end up the same
    // here, as an empty summary.
    std::optional<VersionSummary> summary = version != nullptr ? read_version_resource(version->data) : std::nullopt;
    if (!summary) {
        out << "version information: none\n";
        return;
    }
    out << "version information: file " << dotted(summary->file_version) << ", product "
        << dotted(summary->product_version) << '\n';
    // Names and values come from the file, so both are escaped: a line feed inside a value prints
    // as \x{0a} and can't start a line of its own.
    for (const VersionString& string : summary->strings)
        out << "  " << escape_for_output(string.first) << ": " << escape_for_output(string.second) << '\n';
}

static void print_manifest(const std::vector<Resource>& resources, std::ostream& out) {
    const Resource* manifest = find_resource(resources, RESOURCE_TYPE_MANIFEST);
    if (manifest == nullptr) {
        out << "manifest: none\n";
        return;
    }
    // The manifest is handed over as raw bytes in a string, with its length taken from the
    // resource and not from a terminating zero. An empty level means that none was found.
    std::string level = execution_level_of(std::string(manifest->data.begin(), manifest->data.end()));
    out << "manifest: " << manifest->data.size() << " bytes, execution level "
        << (level.empty() ? "not requested" : escape_for_output(level)) << '\n';
}

void print_image_identity(const PackedExecutable& packed, std::ostream& out) {
    out << "subsystem: " << subsystem_text(packed.layout.subsystem) << '\n';
    // The subsystem comes from the layout, not the resources, so it is printed before this check.
    // Returning here keeps the three printers from reporting "none" for resources that are merely
    // unreadable.
    if (packed.resource_damage) {
        out << "resources: damaged (" << escape_for_output(*packed.resource_damage) << ")\n";
        return;
    }
    print_icon(packed.resources, out);
    print_version(packed.resources, out);
    print_manifest(packed.resources, out);
}
