// The image in front of a packed executable's payload, read for list, verify and extract:
// its headers and resources.
#pragma once

#include <fstream>
#include <optional>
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
