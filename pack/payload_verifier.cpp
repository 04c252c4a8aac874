// Counting the entries while the frame is decoded to its end, then the trailer behind it.
#include "pack/payload_verifier.h"

#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader reads the descriptor
#include <zstd.h>

#include "pack/byte_order.h"
#include "pack/entry_list_reader.h"
#include "pack/pack_error.h"
#include "pack/payload_decoder.h"
#include "payload/payload_format.h"

namespace {
// Only tallies what the entry list declares: bytes sums the sizes passed to begin_entry, and the
// data itself is dropped, because decoding it is the test.
struct CountingVisitor : EntryListVisitor {
    uint64_t entries = 0;
    uint64_t bytes = 0;
    void begin_entry(const std::u16string&, uint64_t size) override {
        ++entries;
        bytes += size;
    }
    void entry_data(const unsigned char*, size_t) override {}
    void end_entry() override {}
};
}  // namespace

static bool frame_has_checksum(std::ifstream& file, const PayloadLocation& location) {
    unsigned char start[ZSTD_FRAMEHEADERSIZE_MAX] = {};
    // Clears an end-of-file or fail state left by an earlier read, which would make the read below
    // fail.
    file.clear();
    file.seekg(static_cast<std::streamoff>(location.file_offset + PAYLOAD_HEADER_BYTES));
    file.read(reinterpret_cast<char*>(start), sizeof start);
    // A short file can yield fewer bytes than the buffer holds, so only the count actually read is
    // given to zstd.
    size_t got = static_cast<size_t>(file.gcount());
    ZSTD_frameHeader header{};
    // ZSTD_getFrameHeader returns 0 only for a complete header; a request for more bytes or an
    // error code makes the answer false instead of throwing.
    return ZSTD_getFrameHeader(&header, start, got) == 0 && header.frameType == ZSTD_frame &&
           header.checksumFlag != 0;
}

// The size test must come first, as the reads below reach 12 bytes into the trailer. For a payload
// of 1000 bytes the 8-byte field at offset 4 must hold 992.
static void check_trailer(const std::vector<unsigned char>& trailer, uint64_t payload_length) {
    if (trailer.size() != PAYLOAD_TRAILER_BYTES)
        throw PackError("the payload is damaged: " + std::to_string(trailer.size()) +
                        " bytes follow its frame instead of the " +
                        std::to_string(PAYLOAD_TRAILER_BYTES) + "-byte trailer");
    if (read_u32(trailer.data()) != 0 || read_u64(trailer.data() + 4) != payload_length - 8)
        throw PackError(
            "the payload is damaged: its trailer does not hold 0 and the payload's length less 8");
}

PayloadSoundness verify_payload(std::ifstream& file, const PayloadLocation& location) {
    // Moves the position of the shared stream, so it is done before the decoder starts drawing
    // from it.
    bool checksummed = frame_has_checksum(file, location);
    PayloadDecoder decoder(file_range_source(file, location), location.length);
    CountingVisitor visitor;
    read_entry_list(decoder, visitor);
    if (visitor.entries == 0)
        throw PackError("the payload is damaged: its entry list is empty");
    // finish_frame must follow the walk through the entry list: it refuses a frame that still
    // holds unread content, and only then yields the bytes behind it.
    check_trailer(decoder.finish_frame(), location.length);
    return PayloadSoundness{visitor.entries, visitor.bytes, checksummed};
}
