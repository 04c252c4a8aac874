// The packer's own reader of payloads: locating the section, the streaming decoder and
// the walk over the entry list.
#include "pack/payload_section_reader.h"

#include <algorithm>
#include <cstring>

#include <zstd.h>

#include "pack/byte_order.h"
#include "pack/pack_error.h"
#include "pack/pe_image.h"
#include "payload/payload_descriptor.h"
#include "payload/payload_format.h"

// Finds the payload in a packed executable and decodes it as a stream through fixed-size buffers.
// find_payload_section gives its byte range, file_range_source turns that range into a ByteSource,
// and PayloadDecoder checks the payload header and decompresses the zstd frame as bytes are asked
// for. read_entry_list pulls names, sizes and contents from the decoder, strictly forward, and
// hands them to a visitor. finish_frame belongs after the entry list: it insists that the frame is
// used up and returns the bytes behind it. decode_payload takes the same path over a payload in
// memory.
static constexpr size_t HEADER_READ_BYTES = 64 * 1024;
static constexpr size_t DECODER_INPUT_BYTES = 128 * 1024;
static constexpr size_t CONTENT_PIECE_BYTES = 64 * 1024;
static constexpr size_t NAME_UNIT_BYTES = 2;

PayloadLocation find_payload_section(std::ifstream& file) {
    std::vector<unsigned char> headers(HEADER_READ_BYTES);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(headers.data()), static_cast<std::streamsize>(headers.size()));
    // A file shorter than the buffer is no error: the headers are cut to what arrived, and clear
    // drops the end-of-file and fail bits that would make later reads fail.
    headers.resize(static_cast<size_t>(file.gcount()));
    file.clear();
    PeLayout layout = read_pe_layout(headers.data(), headers.size());
    for (const PeSection& section : layout.sections)
        if (section.name == PAYLOAD_SECTION_NAME) {
            if (section.virtual_size > section.raw_size)
                throw PackError("the .zorble section is damaged: its payload is longer than its data");
            // The length comes from virtual_size because raw data may be padded to the file
            // alignment: a payload of 0x1234 bytes can sit in 0x1400 bytes of raw data.
            return PayloadLocation{section.raw_offset, section.virtual_size};
        }
    throw PackError("not a packed executable: it has no .zorble section");
}

ByteSource file_range_source(std::ifstream& file, const PayloadLocation& location) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(location.file_offset));
    // Held by shared_ptr so that copies of the lambda share one count, as they share the file's
    // read position.
    auto remaining = std::make_shared<uint64_t>(location.length);
    // file is captured by reference, so it must outlive the source, and any other seek or read on
    // it in the meantime would shift the bytes delivered. A result of 0 for a nonzero count means
    // that the range or the file has run out.
    return [&file, remaining](unsigned char* destination, size_t count) -> size_t {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, *remaining));
        file.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(piece));
        size_t got = static_cast<size_t>(file.gcount());
        *remaining -= got;
        return got;
    };
}

// input points into input_buffer, so that vector must keep its size once the constructor has set
// it up. The bytes from output_pos to output_size are decoded but not yet read.
struct PayloadDecoder::State {
    ByteSource source;
    uint64_t input_left = 0;  // compressed bytes (frame and trailer) not yet drawn
    ZSTD_DCtx* context = nullptr;
    std::vector<unsigned char> input_buffer;
    std::vector<unsigned char> output_buffer;
    ZSTD_inBuffer input{};
    size_t output_size = 0;
    size_t output_pos = 0;
    bool frame_ended = false;
};

PayloadDecoder::PayloadDecoder(ByteSource source, uint64_t length) : state_(std::make_unique<State>()) {
    unsigned char header[PAYLOAD_HEADER_BYTES] = {};
    // length is tested before anything is drawn, so the subtraction below can't wrap.
    size_t got = length >= PAYLOAD_HEADER_BYTES ? source(header, PAYLOAD_HEADER_BYTES) : 0;
    if (got != PAYLOAD_HEADER_BYTES || std::memcmp(header, PAYLOAD_HEADER, PAYLOAD_HEADER_BYTES) != 0)
        throw PackError("the payload has no \"ZBQ\" header");
    state_->source = std::move(source);
    state_->input_left = length - PAYLOAD_HEADER_BYTES;
    state_->context = ZSTD_createDCtx();
    if (state_->context == nullptr)
        throw PackError("decoding failed: out of memory");
    state_->input_buffer.resize(DECODER_INPUT_BYTES);
    state_->output_buffer.resize(DECODER_OUTPUT_BYTES);
    state_->input = ZSTD_inBuffer{state_->input_buffer.data(), 0, 0};
}

PayloadDecoder::~PayloadDecoder() {
    ZSTD_freeDCtx(state_->context);
}

// An input.size of 0 afterwards means that nothing is left to draw. decode_more takes that for
// damage, while finish_frame takes it for the end of the trailer.
static void refill_input(PayloadDecoder::State& state) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(state.input_left, state.input_buffer.size()));
    size_t got = want > 0 ? state.source(state.input_buffer.data(), want) : 0;
    state.input_left -= got;
    state.input = ZSTD_inBuffer{state.input_buffer.data(), got, 0};
}

// One decoder call into the emptied output buffer.
static void decode_more(PayloadDecoder::State& state) {
    // After the end of a frame, zstd would take the next bytes for the start of a new one, but
    // here they belong to the trailer.
    if (state.frame_ended)
        throw PackError("the payload is damaged: its frame ends before its entry list does");
    if (state.input.pos == state.input.size)
        refill_input(state);
    if (state.input.size == 0)
        throw PackError("the payload is damaged: it ends inside its frame");
    ZSTD_outBuffer output = {state.output_buffer.data(), state.output_buffer.size(), 0};
    size_t result = ZSTD_decompressStream(state.context, &output, &state.input);
    if (ZSTD_isError(result))
        throw PackError(std::string("the payload is damaged: ") + ZSTD_getErrorName(result));
    // zstd returns 0 only when the frame is fully decoded and all of its output has been handed
    // over.
    state.frame_ended = result == 0;
    // This drops whatever the buffer held, so callers come here only when output_pos has reached
    // output_size. A call may take in input and yield no output, which is why both callers loop.
    state.output_size = output.pos;
    state.output_pos = 0;
}

// Fills all count bytes or throws, so callers need no check for a short read. One request may span
// several decoder calls.
void PayloadDecoder::read(unsigned char* destination, size_t count) {
    State& state = *state_;
    while (count > 0) {
        size_t available = state.output_size - state.output_pos;
        if (available == 0) {
            decode_more(state);
            continue;
        }
        size_t piece = std::min(count, available);
        std::memcpy(destination, state.output_buffer.data() + state.output_pos, piece);
        state.output_pos += piece;
        destination += piece;
        count -= piece;
    }
}

std::vector<unsigned char> PayloadDecoder::finish_frame() {
    State& state = *state_;
    // The entry list can be complete before zstd has seen the frame's end, as closing bytes such
    // as a checksum yield no output. Decoding goes on until the end is reported, and any output on
    // the way is refused.
    while (!state.frame_ended) {
        if (state.output_pos < state.output_size)
            throw PackError("the payload is damaged: its frame holds more than its entry list");
        decode_more(state);
    }
    // The call that ends the frame can deliver bytes as well, and the loop stops before looking at
    // them.
    if (state.output_pos < state.output_size)
        throw PackError("the payload is damaged: its frame holds more than its entry list");
    // Input is drawn in large pieces regardless of where the frame ends, so the buffer may already
    // hold the start of the trailer, from input.pos on.
    std::vector<unsigned char> rest(state.input_buffer.begin() + static_cast<std::ptrdiff_t>(state.input.pos),
                                    state.input_buffer.begin() + static_cast<std::ptrdiff_t>(state.input.size));
    while (state.input_left > 0) {
        refill_input(state);
        // A source that runs dry early leaves input_left above 0, and without this break the loop
        // would never end. The trailer is then returned as far as it was read.
        if (state.input.size == 0)
            break;
        rest.insert(rest.end(), state.input_buffer.begin(),
                    state.input_buffer.begin() + static_cast<std::ptrdiff_t>(state.input.size));
    }
    return rest;
}

// The next name, or an empty one at the terminator.
static std::u16string read_entry_name(PayloadDecoder& decoder) {
    std::u16string name;
    while (true) {
        unsigned char unit_bytes[NAME_UNIT_BYTES];
        decoder.read(unit_bytes, NAME_UNIT_BYTES);
        auto unit = static_cast<char16_t>(read_u16(unit_bytes));
        // The terminator is tested before the limit, so a name of exactly ENTRY_NAME_MAX_UNITS
        // units is accepted.
        if (unit == 0)
            return name;
        if (name.size() == ENTRY_NAME_MAX_UNITS)
            throw PackError("the payload is damaged: an entry name is longer than " +
                            std::to_string(ENTRY_NAME_MAX_UNITS) + " units");
        name.push_back(unit);
    }
}

void read_entry_list(PayloadDecoder& decoder, EntryListVisitor& visitor) {
    std::vector<unsigned char> piece(CONTENT_PIECE_BYTES);
    while (true) {
        std::u16string name = read_entry_name(decoder);
        // An empty name is the list's terminator, so no entry can have one.
        if (name.empty())
            return;
        unsigned char size_bytes[ENTRY_SIZE_BYTES];
        decoder.read(size_bytes, ENTRY_SIZE_BYTES);
        uint64_t remaining = read_u64(size_bytes);
        visitor.begin_entry(name, remaining);
        // An entry of 150000 bytes arrives in pieces of 65536, 65536 and 18928. One of size 0 gets
        // begin_entry and end_entry with no entry_data between them.
        while (remaining > 0) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, piece.size()));
            decoder.read(piece.data(), chunk);
            visitor.entry_data(piece.data(), chunk);
            remaining -= chunk;
        }
        visitor.end_entry();
    }
}

namespace {
// Appends each piece to the entry added last, so begin_entry has to come first. The announced size
// is ignored, and memory grows only with bytes really decoded.
struct CollectingVisitor : EntryListVisitor {
    std::vector<MemoryEntry> entries;
    void begin_entry(const std::u16string& name, uint64_t) override { entries.push_back({name, {}}); }
    void entry_data(const unsigned char* bytes, size_t count) override {
        entries.back().bytes.insert(entries.back().bytes.end(), bytes, bytes + count);
    }
    void end_entry() override {}
};
}  // namespace

std::vector<MemoryEntry> decode_payload(const std::vector<unsigned char>& payload) {
    size_t position = 0;
    // position is captured by reference and keeps the place between calls. Once the payload is
    // used up, piece is 0, which the decoder sees as the end of its input.
    ByteSource source = [&](unsigned char* destination, size_t count) {
        size_t piece = std::min(count, payload.size() - position);
        std::memcpy(destination, payload.data() + position, piece);
        position += piece;
        return piece;
    };
    PayloadDecoder decoder(source, payload.size());
    CollectingVisitor visitor;
    read_entry_list(decoder, visitor);
    return visitor.entries;
}
