// Reading the image in front of the payload: headers, the stub's sections, the descriptor.
#include "pack/resources/packed_executable.h"

#include "pack/files/input_file.h"
#include "pack/files/pack_error.h"
#include "pack/resources/resource_section.h"

// Fills layout, resources and descriptor from one read of the bytes in front of the payload, and
// hands the still open stream on to the caller.
PackedExecutable open_packed_executable(const std::filesystem::path& path) {
    PackedExecutable packed;
    packed.file = open_regular_file(path);
    PayloadFront front = read_payload_front(packed.file);
    packed.location = front.location;
    packed.layout = front.layout;
    try {
        packed.resources = read_image_resources(front.bytes, packed.layout, "the executable");
    } catch (const PackError& error) {
        // The assignment above did not happen, so resources stays empty, and the descriptor is
        // still judged.
        packed.resource_damage = error.what();
    }
    packed.descriptor = judge_payload_descriptor(front.bytes, packed.location);
    return packed;
}
