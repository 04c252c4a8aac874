// The identity lines of zorble-pack list: subsystem, icon, version information, manifest.
#pragma once

#include <ostream>

#include "pack/resources/packed_executable.h"

// Prints the identity of packed: one line each for the subsystem, the icon's images, the version
// numbers (then one indented line per version string) and the manifest with its execution
// level; in place of the last three, one "resources: damaged (...)" line when damaged.
void print_image_identity(const PackedExecutable& packed, std::ostream& out);
