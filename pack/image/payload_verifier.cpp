// Counting the entries while the frame is decoded to its end, then the trailer behind it.
#include "pack/image/payload_verifier.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader reads the descriptor
#include <zstd.h>

#include "pack/files/byte_order.h"
#include "pack/files/entry_name_rules.h"
#include "pack/files/utf16.h"
#include "pack/bundle/entry_list_reader.h"
#include "pack/files/pack_error.h"
#include "pack/files/target_dir_rules.h"
#include "pack/files/utf16.h"
#include "pack/bundle/payload_decoder.h"
#include "format/payload_descriptor_layout.h"
#include "format/payload_format.h"
#include "pack/image/descriptor_search.h"

namespace {
struct CountingVisitor : EntryListVisitor {
    uint64_t entries = 0;
    uint64_t bytes = 0;
    // The packer never writes a name that Windows can't create below the target
    // directory; extract refuses one, and the launcher ends on it as damage or fails to
    // create it, so a payload holding it is not sound.
    void begin_entry(const std::u16string& name, uint64_t size) override {
        if (std::optional<std::string> problem = find_entry_name_problem(name))
            throw PackError("the payload is damaged: the entry '" + printable_utf8(name) +
                            "' can't be written: its name has " + *problem);
        ++entries;
        bytes += size;
    }
    void entry_data(const unsigned char*, size_t) override {}
    void end_entry() override {}
};
}  // namespace

struct FrameStart {
    bool checksum;
    bool fixed_form;
};

static FrameStart read_frame_start(std::ifstream& file, const PayloadLocation& location) {
    unsigned char start[ZSTD_FRAMEHEADERSIZE_MAX] = {};
    file.clear();
    file.seekg(static_cast<std::streamoff>(location.file_offset + PAYLOAD_HEADER_BYTES));
    file.read(reinterpret_cast<char*>(start), sizeof start);
    size_t got = static_cast<size_t>(file.gcount());
    ZSTD_frameHeader header{};
    bool checksum = ZSTD_getFrameHeader(&header, start, got) == 0 &&
                    header.frameType == ZSTD_frame && header.checksumFlag != 0;
    constexpr unsigned char CHECKSUM_BIT = 0x04;
    unsigned char descriptor = static_cast<unsigned char>(start[4] & ~CHECKSUM_BIT);
    bool fixed_form = got >= sizeof PAYLOAD_FRAME_START &&
                      std::equal(PAYLOAD_FRAME_START, PAYLOAD_FRAME_START + 4, start) &&
                      descriptor == PAYLOAD_FRAME_START[4] && start[5] == PAYLOAD_FRAME_START[5];
    return FrameStart{checksum, fixed_form};
}

struct PackedDescriptor {
    std::vector<unsigned char> stub;  // the image in front of the payload
    size_t offset;
    bool has_settings;
};

static PackedDescriptor find_packed_descriptor(std::ifstream& file,
                                               const PayloadLocation& location) {
    PackedDescriptor found{std::vector<unsigned char>(static_cast<size_t>(location.file_offset)), 0,
                           true};
    std::vector<unsigned char>& stub = found.stub;
    file.clear();
    file.seekg(0);
    file.read(reinterpret_cast<char*>(stub.data()), static_cast<std::streamsize>(stub.size()));
    stub.resize(static_cast<size_t>(file.gcount()));
    DescriptorSearch search = search_payload_descriptor(stub);
    if (search.outcome == DescriptorSearch::ABSENT || search.outcome == DescriptorSearch::CUT_SHORT)
        throw PackError("the stub is damaged: it has no payload descriptor");
    if (search.outcome == DescriptorSearch::REPEATED)
        throw PackError("the stub is damaged: it has more than one payload descriptor");
    found.offset = search.offset;
    found.has_settings = search.has_settings;
    return found;
}

// The launcher reads its payload through the descriptor alone, so a payload that decodes
// is of no use behind a descriptor that leads elsewhere.
static void check_descriptor(std::ifstream& file, const PayloadLocation& location) {
    PackedDescriptor found = find_packed_descriptor(file, location);
    const unsigned char* descriptor = found.stub.data() + found.offset;
    if (read_u64(descriptor + PAYLOAD_DESCRIPTOR_RVA_OFFSET) != location.rva ||
        read_u64(descriptor + PAYLOAD_DESCRIPTOR_LENGTH_OFFSET) != location.length)
        throw PackError(
            "the stub is damaged: its payload descriptor does not name the payload section");
}

uint32_t read_launch_flags(std::ifstream& file, const PayloadLocation& location) {
    PackedDescriptor found = find_packed_descriptor(file, location);
    if (!found.has_settings)
        return 0;
    return read_u32(found.stub.data() + found.offset + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET);
}

static void check_trailer(const std::vector<unsigned char>& trailer, uint64_t payload_length) {
    if (trailer.size() != PAYLOAD_TRAILER_BYTES)
        throw PackError("the payload is damaged: " + std::to_string(trailer.size()) +
                        " bytes follow its frame instead of the " +
                        std::to_string(PAYLOAD_TRAILER_BYTES) + "-byte trailer");
    if (read_u32(trailer.data()) != 0 || read_u64(trailer.data() + 4) != payload_length - 8)
        throw PackError(
            "the payload is damaged: its trailer does not hold 0 and the payload's length less 8");
}

// A launcher runs from the directory its spec names; in cache mode the id names the cache,
// and a stale id would let two payloads share one.
static LaunchSettings check_launch_settings(std::ifstream& file, const PayloadLocation& location) {
    LaunchSettings settings = read_launch_settings(file, location);
    if (!settings.target_spec.empty()) {
        if (auto problem = find_target_spec_problem(settings.target_spec))
            throw PackError("the stub is damaged: its target-directory spec '" +
                            printable_utf8(settings.target_spec) + "' is unfit: " + *problem);
    }
    if (!settings.cache_mode())
        return settings;
    PayloadDigest digest;
    ByteSource source = file_range_source(file, location);
    std::vector<unsigned char> piece(size_t{1} << 16);
    for (size_t got; (got = source(piece.data(), piece.size())) > 0;)
        digest.add(piece.data(), got);
    if (digest.value() != settings.payload_id)
        throw PackError("the stub is damaged: its payload id " +
                        payload_id_text(settings.payload_id) + " is not the payload's digest " +
                        payload_id_text(digest.value()));
    return settings;
}

PayloadSoundness verify_payload(std::ifstream& file, const PayloadLocation& location) {
    FrameStart start = read_frame_start(file, location);
    PayloadDecoder decoder(file_range_source(file, location), location.length);
    CountingVisitor visitor;
    read_entry_list(decoder, visitor);
    if (visitor.entries == 0)
        throw PackError("the payload is damaged: its entry list is empty");
    check_trailer(decoder.finish_frame(), location.length);
    check_descriptor(file, location);
    LaunchSettings settings = check_launch_settings(file, location);
    return PayloadSoundness{visitor.entries, visitor.bytes, start.checksum,
                            decoder.frames_ended(), start.fixed_form, settings};
}
