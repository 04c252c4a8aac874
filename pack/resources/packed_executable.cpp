// Reading the image in front of the payload: headers and the stub's sections.
#include "pack/resources/packed_executable.h"

#include "pack/files/pack_error.h"
#include "pack/resources/resource_section.h"

PackedIdentity read_packed_identity(std::ifstream& file, const PayloadLocation& location) {
    std::vector<unsigned char> image = image_before_payload(file, location);
    PackedIdentity identity;
    identity.layout = read_pe_layout(image.data(), image.size());
    try {
        identity.resources = read_image_resources(image, identity.layout, "the executable");
    } catch (const PackError& error) {
        identity.damage = error.what();
    }
    return identity;
}
