// A packed executable as list, verify and extract read it: opened once, the image in
// front of its payload read once for its headers, resources and payload descriptor.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pack/image/payload_location.h"
#include "pack/image/payload_verifier.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_tree.h"

struct PackedExecutable {
    std::ifstream file;  // open for the payload's read
    PayloadLocation location;
    PeLayout layout;
    std::vector<Resource> resources;  // empty when damaged
    // The error line's text when the resource directory is damaged.
    std::optional<std::string> resource_damage;
    // Judged from the bytes in front of the payload; in cache mode its payload id is held
    // against the payload when judge_packed_payload reads it.
    DescriptorVerdict descriptor;
};

// Opens the packed executable at path and reads what lies in front of its payload, once;
// the bytes are let go once their layout, resources and descriptor are read. A
// damaged resource directory or descriptor is recorded, not thrown, so that a command can
// finish its work before it reports it. Throws PackError when the file can't be opened,
// has no payload section, or its headers themselves can't be read.
PackedExecutable open_packed_executable(const std::filesystem::path& path);
