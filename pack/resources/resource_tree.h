// The resources of a PE image as a flat list: type, name and language of each, with its
// bytes. Read from an image's resource section, and written into a new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t RESOURCE_TYPE_ICON = 3;
constexpr uint16_t RESOURCE_TYPE_GROUP_ICON = 14;
constexpr uint16_t RESOURCE_TYPE_VERSION = 16;
constexpr uint16_t RESOURCE_TYPE_MANIFEST = 24;
constexpr uint16_t RESOURCE_LANGUAGE_NEUTRAL = 0;
constexpr uint16_t RESOURCE_LANGUAGE_US_ENGLISH = 0x0409;

// A resource type or name: a string when text is not empty, the number id otherwise.
struct ResourceName {
    std::u16string text;
    uint16_t id = 0;
    bool operator==(const ResourceName&) const = default;
};

struct Resource {
    ResourceName type;
    ResourceName name;
    uint16_t language = RESOURCE_LANGUAGE_NEUTRAL;
    std::vector<unsigned char> data;
};

// The first resource of type with name (any language when name is omitted: the first
// by name); nullptr when there is none.
const Resource* find_resource(const std::vector<Resource>& resources, uint16_t type);
const Resource* find_resource(const std::vector<Resource>& resources, uint16_t type,
                              const ResourceName& name);

// Removes every resource of type.
void remove_resources(std::vector<Resource>& resources, uint16_t type);
