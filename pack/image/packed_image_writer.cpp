// Writes the packed image: the stub with its payload section, in memory or streamed into
// the output file, with the header checksum of the whole.
#include "pack/image/packed_image_writer.h"

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/files/output_file.h"
#include "pack/files/pack_error.h"
#include "pack/image/pe_checksum.h"
#include "pack/files/platform.h"

static constexpr size_t COPY_PIECE_BYTES = size_t{1} << 16;

std::vector<unsigned char> pack_image(const std::vector<unsigned char>& stub,
                                      const std::vector<unsigned char>& payload,
                                      LaunchSettings settings) {
    PayloadSectionPlan plan = plan_payload_section(stub);
    refuse_settings_for_stub(plan, settings);
    if (settings.cache_mode())
        settings.payload_id = payload_digest(payload.data(), payload.size());
    std::vector<unsigned char> image = stub;
    patch_stub_headers(image, plan, payload.size());
    patch_launch_settings(image, plan, settings);
    image.resize(plan.raw_offset, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    image.resize(plan.raw_offset + align_up(payload.size(), plan.layout.file_alignment), 0);
    write_u32(image.data() + plan.layout.checksum_offset(),
              pe_checksum(image.data(), image.size(), plan.layout.checksum_offset()));
    return image;
}

static void write_zeros(std::fstream& stream, uint64_t count) {
    std::vector<char> zeros(COPY_PIECE_BYTES, 0);
    while (count > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
        stream.write(zeros.data(), static_cast<std::streamsize>(piece));
        count -= piece;
    }
}

// The file's checksum without reading it back: the headers (zeros follow them up to the
// payload, at an even offset) joined by the payload's sum, taken as it was written (zeros
// follow it to the section's end).
static uint32_t checksum_of_file(const std::vector<unsigned char>& headers, size_t checksum_offset,
                                 const PeChecksum& payload, uint64_t file_length) {
    static constexpr unsigned char ZERO_BYTE[1] = {};
    PeChecksum checksum;
    checksum.add_with_zero_field(headers.data(), headers.size(), checksum_offset);
    if (headers.size() % 2 != 0)
        checksum.add(ZERO_BYTE, 1);  // the first zero after the headers ends their last word
    checksum.add_part(payload);
    return checksum.finish(file_length);
}

void write_packed_executable(const StubImage& stub, const std::filesystem::path& output,
                             const std::function<uint64_t(const ByteSink&)>& write_payload,
                             LaunchSettings settings) {
    const PayloadSectionPlan& plan = stub.plan;
    OutputFile file(output);
    std::fstream& stream = file.stream();
    stream.seekp(static_cast<std::streamoff>(plan.raw_offset));
    PayloadDigest digest;
    PeChecksum payload_checksum;
    bool cache_mode = settings.cache_mode();
    uint64_t payload_length = write_payload([&](const unsigned char* bytes, size_t count) {
        stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        payload_checksum.add(bytes, count);
        if (cache_mode)
            digest.add(bytes, count);
    });
    if (cache_mode)
        settings.payload_id = digest.value();
    std::vector<unsigned char> headers = stub.bytes;
    patch_stub_headers(headers, plan, payload_length);
    patch_launch_settings(headers, plan, settings);
    uint64_t raw_size = align_up(payload_length, plan.layout.file_alignment);
    write_zeros(stream, raw_size - payload_length);
    stream.seekp(0);
    stream.write(reinterpret_cast<const char*>(headers.data()), static_cast<std::streamsize>(headers.size()));
    write_zeros(stream, plan.raw_offset - headers.size());

    uint32_t checksum = checksum_of_file(headers, plan.layout.checksum_offset(), payload_checksum,
                                         plan.raw_offset + raw_size);
    unsigned char field[4];
    write_u32(field, checksum);
    stream.seekp(static_cast<std::streamoff>(plan.layout.checksum_offset()));
    stream.write(reinterpret_cast<const char*>(field), sizeof field);
    if (!stream)
        throw PackError("can't write '" + display_path(output) + "': writing failed");
    file.commit();
}
