// The packer's own streaming decoder of payloads: the header check, zstd's streaming
// decompression of one frame or several into exact-length reads, and what follows the last.
#include "pack/bundle/payload_decoder.h"

#include <algorithm>
#include <cstring>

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
    uint64_t frames_ended = 0;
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
    if (state.input.size == 0)
        throw PackError("the payload is damaged: it ends inside its frame");
    ZSTD_outBuffer output = {state.output_buffer.data(), state.output_buffer.size(), 0};
    size_t result = ZSTD_decompressStream(state.context, &output, &state.input);
    if (ZSTD_isError(result))
        throw PackError(std::string("the payload is damaged: ") + ZSTD_getErrorName(result));
    state.frame_ended = result == 0;
    if (state.frame_ended)
        ++state.frames_ended;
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

uint64_t PayloadDecoder::frames_ended() const {
    return state_->frames_ended;
}
