// The packer's own streaming decoder of payloads: the header check, zstd's streaming
// decompression of one frame or several into exact-length reads, and what follows the last.
#include "pack/bundle/payload_decoder.h"

#include <algorithm>
#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader reads each frame's descriptor
#include <zstd.h>

#include "pack/files/pack_error.h"
#include "format/payload_format.h"

static constexpr size_t DECODER_INPUT_BYTES = 128 * 1024;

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
    bool at_frame_start = true;
    uint64_t frames = 0;
    uint64_t checksummed_frames = 0;
    bool first_frame_fixed_form = false;
};

PayloadDecoder::PayloadDecoder(ByteSource source, uint64_t length) : state_(std::make_unique<State>()) {
    unsigned char header[PAYLOAD_HEADER_BYTES] = {};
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

static void refill_input(PayloadDecoder::State& state) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(state.input_left, state.input_buffer.size()));
    size_t got = want > 0 ? state.source(state.input_buffer.data(), want) : 0;
    state.input_left -= got;
    state.input = ZSTD_inBuffer{state.input_buffer.data(), got, 0};
}

// Moves what is left of the input to the front and draws behind it, so that a frame's
// whole header is in the buffer when the source has it.
static void fill_for_frame_header(PayloadDecoder::State& state) {
    size_t held = state.input.size - state.input.pos;
    if (held >= ZSTD_FRAMEHEADERSIZE_MAX || state.input_left == 0)
        return;
    std::memmove(state.input_buffer.data(), state.input_buffer.data() + state.input.pos, held);
    size_t want = static_cast<size_t>(
        std::min<uint64_t>(state.input_left, state.input_buffer.size() - held));
    size_t got = state.source(state.input_buffer.data() + held, want);
    state.input_left -= got;
    state.input = ZSTD_inBuffer{state.input_buffer.data(), held + got, 0};
}

// The magic, then a descriptor of nothing but perhaps the checksum bit, then window 2^27.
static bool is_fixed_frame_start(const unsigned char* start, size_t available) {
    constexpr unsigned char CHECKSUM_BIT = 0x04;
    return available >= sizeof PAYLOAD_FRAME_START &&
           std::equal(PAYLOAD_FRAME_START, PAYLOAD_FRAME_START + 4, start) &&
           (start[4] & ~CHECKSUM_BIT) == PAYLOAD_FRAME_START[4] &&
           start[5] == PAYLOAD_FRAME_START[5];
}

// Counts the frame that begins at the input's position, and whether its header promises a
// content checksum; a header zstd can't read is left for the decoder to report.
static void note_frame_start(PayloadDecoder::State& state) {
    fill_for_frame_header(state);
    state.at_frame_start = false;
    ZSTD_frameHeader header{};
    const unsigned char* start = static_cast<const unsigned char*>(state.input.src) + state.input.pos;
    if (ZSTD_getFrameHeader(&header, start, state.input.size - state.input.pos) != 0)
        return;
    if (state.frames++ == 0)
        state.first_frame_fixed_form = is_fixed_frame_start(start, state.input.size - state.input.pos);
    if (header.frameType == ZSTD_frame && header.checksumFlag != 0)
        ++state.checksummed_frames;
}

// One decoder call into the emptied output buffer.
static void decode_more(PayloadDecoder::State& state) {
    if (state.frame_ended) {
        // A payload of several frames goes on with the next; only the trailer may follow the
        // last one.
        uint64_t left = state.input_left + (state.input.size - state.input.pos);
        if (left <= PAYLOAD_TRAILER_BYTES)
            throw PackError("the payload is damaged: its frame ends before its entry list does");
        state.frame_ended = false;
    }
    if (state.input.pos == state.input.size)
        refill_input(state);
    if (state.at_frame_start)
        note_frame_start(state);
    if (state.input.size == 0)
        throw PackError("the payload is damaged: it ends inside its frame");
    ZSTD_outBuffer output = {state.output_buffer.data(), state.output_buffer.size(), 0};
    size_t result = ZSTD_decompressStream(state.context, &output, &state.input);
    if (ZSTD_isError(result))
        throw PackError(std::string("the payload is damaged: ") + ZSTD_getErrorName(result));
    state.frame_ended = result == 0;
    state.at_frame_start = state.frame_ended;
    state.output_size = output.pos;
    state.output_pos = 0;
}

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
    while (!state.frame_ended) {
        if (state.output_pos < state.output_size)
            throw PackError("the payload is damaged: its frame holds more than its entry list");
        decode_more(state);
    }
    if (state.output_pos < state.output_size)
        throw PackError("the payload is damaged: its frame holds more than its entry list");
    std::vector<unsigned char> rest(state.input_buffer.begin() + static_cast<std::ptrdiff_t>(state.input.pos),
                                    state.input_buffer.begin() + static_cast<std::ptrdiff_t>(state.input.size));
    while (state.input_left > 0) {
        refill_input(state);
        if (state.input.size == 0)
            break;
        rest.insert(rest.end(), state.input_buffer.begin(),
                    state.input_buffer.begin() + static_cast<std::ptrdiff_t>(state.input.size));
    }
    return rest;
}

uint64_t PayloadDecoder::frames() const {
    return state_->frames;
}

uint64_t PayloadDecoder::checksummed_frames() const {
    return state_->checksummed_frames;
}

bool PayloadDecoder::first_frame_fixed_form() const {
    return state_->first_frame_fixed_form;
}
