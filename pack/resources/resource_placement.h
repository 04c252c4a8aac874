// Puts a new resource section into a launcher stub in place of its own, and sets the
// subsystem: the two header changes that give a packed executable its owner's identity.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/image/pe_image.h"
#include "pack/resources/resource_tree.h"

// The stub, whose layout was read from it, with its resource section rebuilt from
// resources, at the same address and
// file offset; the base relocation section that the linker puts behind it moves up, and
// the data directories, section table, image and data sizes follow. The checksum is
// left for the packing to fill in. Throws PackError when the stub's resources can't be
// replaced this way: no resource section, resources that do not start a section, a
// section other than .reloc behind them, or data appended behind the last section.
std::vector<unsigned char> replace_stub_resources(const std::vector<unsigned char>& stub,
                                                  const PeLayout& layout,
                                                  const std::vector<Resource>& resources);

// The same, with layout brought up to the rebuilt image's headers (what read_pe_layout
// would read from them) and changed_from set to the offset where its bytes begin to differ
// from stub's headers and sections: the resource section's file offset.
std::vector<unsigned char> replace_stub_resources(const std::vector<unsigned char>& stub,
                                                  PeLayout& layout,
                                                  const std::vector<Resource>& resources,
                                                  size_t& changed_from);

// Writes subsystem into the optional header of image (2 windowed, 3 console), whose
// headers lie where layout says (the stub's, also after its resources were replaced), and
// into layout.
void set_image_subsystem(std::vector<unsigned char>& image, PeLayout& layout, uint16_t subsystem);
