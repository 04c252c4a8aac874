// The identity lines of zorble-pack list: subsystem, icon, version information, manifest;
// and the one judgement of the image in front of the payload that list, verify and
// extract share.
#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pack/image/payload_location.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_tree.h"

struct PackedIdentity {
    PeLayout layout;
    std::vector<Resource> resources;  // empty when damaged
    // The error line's text when the resource directory is damaged.
    std::optional<std::string> damage;
};

// Reads the headers and resources of the packed executable open in file, whose payload
// lies at location. A damaged resource directory is recorded in damage, not thrown, so
// that a command can finish its work before it reports it. Throws PackError when the
// headers themselves can't be read.
PackedIdentity read_packed_identity(std::ifstream& file, const PayloadLocation& location);

// Prints identity: one line each for the subsystem, the icon's images, the version
// numbers (then one indented line per version string) and the manifest with its execution
// level; in place of the last three, one "resources: damaged (...)" line when damaged.
void print_image_identity(const PackedIdentity& identity, std::ostream& out);
