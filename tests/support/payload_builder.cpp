// Entry lists, frames and payloads for tests, made with zstd's advanced compression API.
#include "payload_builder.h"

#include <zstd.h>

#include <cstdlib>

namespace {
// Assembles payload bytes in stages that tests can also call singly: records become an entry list,
// the list becomes a zstd frame, and the frame gets a prefix and a trailer. build_payload_of runs
// the three in that order with default options. The other functions take a finished frame to find
// its block limits or spoil its checksum, or make repeatable content to compress. Integers are
// written lowest byte first by one helper, whatever their width.
void append_little_endian(std::string* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_unit(std::string* out, wchar_t unit) {
    append_little_endian(out, static_cast<uint16_t>(unit), 2);
}

// Test material only: a failed zstd call is a broken test bench, not a test result.
size_t checked(size_t result) {
    // zstd returns sizes and error codes in the same size_t, so a result has to pass this test
    // before it is used as a size. Handing it back lets calls be wrapped in place.
    if (ZSTD_isError(result))
        abort();
    return result;
}

// The caller owns the context and must free it. Parameters stay set on it, so both compression
// paths pick them up without being given the options.
ZSTD_CCtx* make_context(const FrameOptions& options) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr)
        abort();
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level));
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log));
    int flags = options.content_size_and_checksum ? 1 : 0;
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, flags));
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, flags));
    return context;
}

// Fed with ZSTD_e_continue (or ZSTD_e_flush, for an early first block) first, the encoder
// starts the frame without knowing the content's size, so the header has no size field;
// the empty ZSTD_e_end closes it.
std::string compress_streamed(ZSTD_CCtx* context, const std::string& content,
                              size_t first_block_bytes) {
    std::string frame;
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    // A first block as long as the content or longer counts as none: with 100 bytes of content, 99
    // splits it into 99 and 1, while 100 gives first = 0 and skips the flush loop.
    size_t first = first_block_bytes < content.size() ? first_block_bytes : 0;
    ZSTD_inBuffer head = {content.data(), first, 0};
    // A flush returns how much the encoder still holds, so it is repeated with an emptied chunk
    // until that is 0. Stopping earlier would let later content join the first block.
    for (size_t left = 1; first > 0 && left != 0;) {
        ZSTD_outBuffer output = {chunk.data(), chunk.size(), 0};
        left = checked(ZSTD_compressStream2(context, &output, &head, ZSTD_e_flush));
        frame.append(chunk.data(), output.pos);
    }
    ZSTD_inBuffer input = {content.data() + first, content.size() - first, 0};
    // The encoder may take input and give no output yet, so the loop watches the input position.
    // What it still holds comes out in the closing loop.
    while (input.pos < input.size) {
        ZSTD_outBuffer output = {chunk.data(), chunk.size(), 0};
        checked(ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue));
        frame.append(chunk.data(), output.pos);
    }
    ZSTD_inBuffer empty = {nullptr, 0, 0};
    for (size_t left = 1; left != 0;) {
        ZSTD_outBuffer output = {chunk.data(), chunk.size(), 0};
        left = checked(ZSTD_compressStream2(context, &output, &empty, ZSTD_e_end));
        frame.append(chunk.data(), output.pos);
    }
    return frame;
}

std::string compress_one_shot(ZSTD_CCtx* context, const std::string& content) {
    // ZSTD_compressBound gives the worst-case size, so even content that doesn't compress fits.
    // The resize then cuts the unused tail, which would otherwise follow the frame as stray zeros.
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t size = checked(
        ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size()));
    frame.resize(size);
    return frame;
}
}  // namespace

std::string build_entry_list(const std::vector<EntryRecord>& records, bool terminated) {
    std::string list;
    for (const EntryRecord& record : records) {
        for (wchar_t unit : record.name)
            append_unit(&list, unit);
        // The name "a" with the bytes "xy" gives 61 00, 00 00, then 02 and seven zero bytes, then
        // 78 79: 14 bytes, or 16 with the terminator. An empty name leaves just this 0 unit, the
        // same two bytes as the terminator.
        append_unit(&list, L'\0');
        append_little_endian(&list, record.bytes.size(), 8);
        list += record.bytes;
    }
    if (terminated)
        append_unit(&list, L'\0');
    return list;
}

std::string compress_frame(const std::string& content, const FrameOptions& options) {
    ZSTD_CCtx* context = make_context(options);
    std::string frame = options.content_size_and_checksum ? compress_one_shot(context, content)
                                                          : compress_streamed(context, content,
                                                                              options.first_block_bytes);
    ZSTD_freeCCtx(context);
    return frame;
}

std::vector<size_t> block_ends(const std::string& frame) {
    constexpr size_t FRAME_HEADER_BYTES = 6;
    constexpr size_t BLOCK_HEADER_BYTES = 3;
    constexpr uint32_t RLE_BLOCK = 1;
    std::vector<size_t> ends;
    for (size_t position = FRAME_HEADER_BYTES; position + BLOCK_HEADER_BYTES <= frame.size();) {
        uint32_t header = 0;
        for (size_t i = 0; i < BLOCK_HEADER_BYTES; ++i)
            header |= static_cast<uint32_t>(static_cast<unsigned char>(frame[position + i]))
                      << (8 * i);
        // Bit 0 marks the last block, bits 1 and 2 hold the type, and the rest is the size. For an
        // RLE block the size is the decoded length, while a single byte is stored. A header of 45
        // 00 00 at offset 6 means last, type 2, size 8, so the block ends at 6 + 3 + 8 = 17.
        uint32_t type = (header >> 1) & 3;
        position += BLOCK_HEADER_BYTES + (type == RLE_BLOCK ? 1 : header >> 3);
        ends.push_back(position);
        if ((header & 1) != 0)  // the last block
            break;
    }
    return ends;
}

std::string with_wrong_checksum(std::string frame) {
    // Only a frame made with content_size_and_checksum ends in a checksum; in a streamed one these
    // four bytes belong to the blocks.
    for (size_t i = frame.size() - 4; i < frame.size(); ++i)
        frame[i] = static_cast<char>(~frame[i]);
    return frame;
}

std::string build_payload(const std::string& frame, const Trailer& trailer) {
    std::string payload = "ZBQ" + frame;
    if (!trailer.present)
        return payload;
    // The word goes in before the length is taken, so the length covers it: a frame of 100 bytes
    // gives 3 + 100 + 4 = 107, and the whole payload is 115 bytes long.
    append_little_endian(&payload, trailer.word, 4);
    // What stands in front of the length field: the payload's length less eight.
    append_little_endian(&payload, trailer.length.value_or(payload.size()), 8);
    return payload;
}

std::string build_payload_of(const std::vector<EntryRecord>& records) {
    return build_payload(compress_frame(build_entry_list(records)));
}

std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    // The xorshift steps below would keep a state of 0 at 0 for good, so seed 0 is run as 1 and
    // both seeds give the same bytes.
    uint32_t state = seed == 0 ? 1 : seed;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low four bits choose a letter from 'a' to 'p'. Seed 1 reaches the state 0x42021 in
        // the first round, which gives 'b'.
        byte = static_cast<char>('a' + state % 16);
    }
    return bytes;
}
