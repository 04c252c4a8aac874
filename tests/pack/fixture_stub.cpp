// A launcher-shaped stub for the packer's tests: a GUI image that carries the payload
// descriptor and reports, as its exit code, whether the payload it finds begins "ZBQ".
#include <windows.h>

#include "format/payload_descriptor_layout.h"
#include "format/payload_format.h"

// The packer patches this record in the file; volatile keeps the compiler from folding
// the unpatched zeros into the code.
extern "C" __attribute__((used)) volatile const PayloadDescriptor zorble_payload_descriptor = {
    {'Z', 'o', 'r', 'b', 'l', 'e', '-', 'P', 'a', 'y', 'l', 'o', 'a', 'd', 0x02, 0x7E},
    0,
    0,
    0,
    0,
    0,
    {}};

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    uint64_t rva = zorble_payload_descriptor.payload_rva;
    uint64_t length = zorble_payload_descriptor.payload_length;
    if (length < PAYLOAD_HEADER_BYTES)
        return 3;
    const auto* payload = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr)) + rva;
    for (size_t i = 0; i < PAYLOAD_HEADER_BYTES; ++i)
        if (payload[i] != PAYLOAD_HEADER[i])
            return 4;
    return 0;
}
