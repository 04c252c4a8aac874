// The descriptor that the packer patches, and its one reader.
#include "payload/payload_descriptor.h"

#include "base/launcher_state.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
constexpr PayloadDescriptor unpatched_descriptor() {
    PayloadDescriptor descriptor{};
    for (size_t i = 0; i < PAYLOAD_MARKER_BYTES; ++i)
        descriptor.marker[i] = PAYLOAD_MARKER[i];
    return descriptor;
}
}  // namespace

// Constant-initialised, so it stays in the image's read-only data where the packer finds
// it by its marker.
extern const PayloadDescriptor payload_descriptor;
const PayloadDescriptor payload_descriptor = unpatched_descriptor();

void set_payload_from_descriptor() {
    const volatile PayloadDescriptor* descriptor = &payload_descriptor;
    uint64_t rva = descriptor->payload_rva;
    uint64_t length = descriptor->payload_length;
    const unsigned char* image_base = reinterpret_cast<const unsigned char*>(&__ImageBase);
    launcher_state.payload_cursor = length == 0 ? nullptr : image_base + rva;
    launcher_state.payload_length = length;
}
