// Payload header check and the streaming decode behind read_payload.
#include "payload/payload_reader.h"

#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "payload/frame_decoding.h"

namespace {

// The cursor itself stays at the header: the payload can be opened again from the start
// (a cache fill that failed is followed by a fresh unpack).
void check_payload_header() {
    for (size_t i = 0; i < PAYLOAD_HEADER_BYTES; ++i) {
        // An unpatched stub has length 0: nothing of it may be read.
        if (i >= launcher_state.payload_length ||
            launcher_state.payload_cursor[i] != PAYLOAD_HEADER[i])
            fatal_message(HEADER_MESSAGE);
    }
}

// One decoder call into the whole buffer.
void refill_output() {
    ZSTD_outBuffer& output = launcher_state.decoder_output;
    output.pos = 0;
    output.size = DECODER_OUTPUT_BYTES;
    size_t result = ZSTD_decompressStream(launcher_state.decoder, &output,
                                          &launcher_state.decoder_input);
    if (ZSTD_isError(result))
        fatal_message(DECODE_MESSAGE);
    // Between calls size counts the valid bytes and pos is the read position.
    output.size = output.pos;
    output.pos = 0;
}

// More decoded bytes once the output is used up, from wherever they come.
void fetch_decoded() {
    const ZSTD_outBuffer& output = launcher_state.decoder_output;
    const ZSTD_inBuffer& input = launcher_state.decoder_input;
    if (launcher_state.frames.active) {
        take_next_frame();  // the workers' next piece, or the streaming decoder again
    } else if (input.pos < input.size || output.size == DECODER_OUTPUT_BYTES) {
        // A decoder call that filled the whole buffer, in this read or an earlier one,
        // may have kept decoded bytes back even though no input is left.
        refill_output();
    } else {
        fatal_message(DECODE_MESSAGE);  // the frame ended before the list did
    }
}
}  // namespace

void open_payload() {
    check_payload_header();
    void* buffer = malloc(DECODER_OUTPUT_BYTES);
    if (buffer == nullptr)
        fatal_message(MEMORY_MESSAGE);
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    launcher_state.decoder = decoder;
    if (decoder == nullptr)
        fatal_message(MEMORY_MESSAGE);  // the buffer is left to the process's end
    launcher_state.decoder_input = {launcher_state.payload_cursor + PAYLOAD_HEADER_BYTES,
                                    launcher_state.payload_length - PAYLOAD_HEADER_BYTES, 0};
    launcher_state.decoder_output = {buffer, 0, 0};
    launcher_state.stream_buffer = buffer;
    launcher_state.cleanup_enabled = true;
}

void open_payload_for_unpack() {
    open_payload();
    start_frame_decoding();
}


void read_payload(void* destination, uint64_t count) {
    unsigned char* target = static_cast<unsigned char*>(destination);
    ZSTD_outBuffer& output = launcher_state.decoder_output;
    while (count > 0) {
        size_t available = output.size - output.pos;
        if (available > 0) {
            size_t piece = count < available ? static_cast<size_t>(count) : available;
            memcpy(target, static_cast<const unsigned char*>(output.dst) + output.pos, piece);
            output.pos += piece;
            target += piece;
            count -= piece;
        } else {
            fetch_decoded();
        }
    }
}

const unsigned char* read_payload_in_place(uint64_t count) {
    ZSTD_outBuffer& output = launcher_state.decoder_output;
    if (count > 0 && output.size == output.pos)
        fetch_decoded();
    if (output.size - output.pos < count)
        return nullptr;
    const unsigned char* piece = static_cast<const unsigned char*>(output.dst) + output.pos;
    output.pos += static_cast<size_t>(count);
    return piece;
}

void close_payload() {
    end_frame_decoding();
    (void)ZSTD_freeDCtx(launcher_state.decoder);  // nothing to do about a failure here
    free(launcher_state.stream_buffer);
}
