// The identity lines of zorble-pack list: subsystem, icon, version information, manifest.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

#include "pack/image/payload_location.h"

// Prints the identity of the packed executable open in file, whose payload lies at
// location: one line each for the subsystem, the icon's images, the version numbers
// (then one indented line per version string) and the manifest with its execution level.
// Throws PackError when the resource directory is damaged.
void print_image_identity(std::ifstream& file, const PayloadLocation& location, std::ostream& out);

// How the packed executable open in file runs its main module, from the launch flags of
// its descriptor and, in program mode, the first entry's headers: "DLL (run_code)",
// "program (console)" or "program (windowed)". Throws PackError when the flags ask for a
// program and the first entry is none, and whatever decoding throws.
std::string main_module_mode(std::ifstream& file, const PayloadLocation& location);
