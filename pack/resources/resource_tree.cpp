// Look-ups over a flat resource list.
#include "pack/resources/resource_tree.h"

#include <algorithm>

// Scans the list from the front and matches a type by number only when its text is empty, so a
// string type is not taken for a number even if its id agrees.
static bool is_type(const Resource& resource, uint16_t type) {
    return resource.type.text.empty() && resource.type.id == type;
}

// The pointer refers into the caller's vector, so adding or removing elements can leave it
// dangling.
const Resource* find_resource(const std::vector<Resource>& resources, uint16_t type) {
    for (const Resource& resource : resources)
        if (is_type(resource, type))
            return &resource;
    return nullptr;
}

const Resource* find_resource(const std::vector<Resource>& resources, uint16_t type,
                              const ResourceName& name) {
    for (const Resource& resource : resources)
        if (is_type(resource, type) && resource.name == name)
            return &resource;
    return nullptr;
}

void remove_resources(std::vector<Resource>& resources, uint16_t type) {
    std::erase_if(resources, [&](const Resource& resource) { return is_type(resource, type); });
}
