// The resource section of a PE image: reading its three-level directory (type, name,
// language) into a flat list, and building a new section from such a list.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/image/pe_image.h"
#include "pack/resources/resource_tree.h"

// The resources of the image (the whole file, layout read from it); empty when it has
// no resource directory. Throws PackError naming what when the directory is damaged:
// an entry outside the image, more than three levels, data that is not there, tables
// reached more than once, or data that together is larger than the file.
std::vector<Resource> read_image_resources(const std::vector<unsigned char>& image, const PeLayout& layout,
                                           const std::string& what);

// The bytes of a resource section holding resources, to be mapped at section_rva: the
// directory tables, the data entries, the names, then the data, each data item aligned to
// eight bytes. Entries are ordered as the loader's binary search needs them: named ones
// first by their upper-case form, then numbered ones ascending. Two resources of the same
// type, name and language are a PackError.
std::vector<unsigned char> build_resource_section(std::vector<Resource> resources, uint32_t section_rva);
