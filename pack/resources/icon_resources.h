// Icons: the images of an .ico file, the RT_ICON and RT_GROUP_ICON resources that carry
// them in an executable, and the group read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/resources/resource_tree.h"

struct IconImage {
    uint8_t width;   // 0 stands for 256
    uint8_t height;  // 0 stands for 256
    uint8_t color_count;
    uint16_t planes;
    uint16_t bit_count;
    std::vector<unsigned char> data;  // a PNG stream or a DIB (header, pixels, mask)
};

// The images of the .ico file held in bytes, in the file's order. Throws PackError
// naming what when it is not an icon file, has no image, or is cut short, or when an
// image is neither a PNG stream nor a bitmap.
std::vector<IconImage> parse_icon_file(const std::vector<unsigned char>& bytes, const std::string& what);

// The images of the first icon group among resources; empty when there is none. Throws
// PackError naming what when the group names an icon that is not there.
std::vector<IconImage> icon_images_from_resources(const std::vector<Resource>& resources,
                                                  const std::string& what);

// Replaces every icon and icon group in resources with images: RT_ICON ids 1 to n and
// one RT_GROUP_ICON, id 1, that lists them, all language neutral.
void put_icon_resources(std::vector<Resource>& resources, const std::vector<IconImage>& images);

struct IconSummary {
    unsigned width;
    unsigned height;
    unsigned bit_count;
};

// The images that an RT_GROUP_ICON's bytes list; empty when they are not a group.
std::vector<IconSummary> read_icon_group(const std::vector<unsigned char>& group);
