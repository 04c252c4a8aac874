// Adds the payload to a launcher stub as one new section: the packed image in memory, or
// written to a file as the payload is produced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "pack/files/byte_sink.h"
#include "pack/image/launch_settings.h"
#include "pack/image/payload_section_plan.h"

// The packed image of stub and payload, in memory, with the launch settings in its
// descriptor (in cache mode with the payload's digest as its id).
std::vector<unsigned char> pack_image(const std::vector<unsigned char>& stub,
                                      const std::vector<unsigned char>& payload,
                                      LaunchSettings settings = {});

// Writes the packed image of stub, planned before, to output: write_payload streams the
// payload into the sink it is given and returns its length. Output appears only when
// complete. In cache mode the payload's digest, taken as it streams, becomes the
// settings' payload id. Settings the stub has no room for were refused with the plan
// (refuse_settings_for_stub), before anything was compressed.
void write_packed_executable(const StubImage& stub,
                             const std::filesystem::path& output,
                             const std::function<uint64_t(const ByteSink&)>& write_payload,
                             LaunchSettings settings = {});
