// The zstd compression stream behind every payload frame.
#include "pack/bundle/frame_encoder.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <zstd.h>

#include "pack/files/pack_error.h"

// Drives zstd either in one call that returns a whole frame or as a stream that passes compressed
// pieces to a sink. Both ways set their parameters through the same helper before any input is
// compressed. The stream keeps its context, sink and a single output buffer in this state; each
// call refills that buffer from the start, so a sink must use or copy the bytes before it returns.
// The order is construction, writes, then one finish: destruction frees the context but does not
// end the frame.
struct FrameEncoder::State {
    ZSTD_CCtx* context = nullptr;
    ByteSink sink;
    std::vector<unsigned char> output;
};

// zstd returns sizes and error codes in the same size_t, so a result has to pass through here
// before it is used as a number.
static void check_zstd(size_t result, const char* step) {
    if (ZSTD_isError(result))
        throw PackError(std::string("compression failed (") + step + "): " + ZSTD_getErrorName(result));
}

FrameParameters payload_frame_parameters(int level) {
    FrameParameters parameters;
    parameters.level = level;
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 worker; 64
    // cores become 32.
    parameters.workers = std::clamp(cores, 1, MAX_COMPRESSION_WORKERS);
    return parameters;
}

static void apply_parameters(ZSTD_CCtx* context, const FrameParameters& parameters) {
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, parameters.level), "level");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, parameters.window_log), "window");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, parameters.content_size_flag),
               "content size flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, parameters.checksum_flag),
               "checksum flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, parameters.dictionary_id_flag),
               "dictionary ID flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, parameters.workers), "workers");
    // zstd uses job size and overlap only when it compresses with workers.
    if (parameters.workers > 0) {
        check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize,
                                          static_cast<int>(parameters.job_bytes)),
                   "job size");
        check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_overlapLog, parameters.overlap_log),
                   "overlap");
    }
    // Tests whether a size is present, not its value, so a pledge of 0 still reaches zstd and
    // declares an empty input.
    if (parameters.pledged_size)
        check_zstd(ZSTD_CCtx_setPledgedSrcSize(context, *parameters.pledged_size), "pledged size");
}

std::vector<unsigned char> compress_whole_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr)
        throw PackError("compression failed: out of memory");
    // Takes ownership before apply_parameters, which can throw, so the context is freed on every
    // way out.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> owner(context, ZSTD_freeCCtx);
    apply_parameters(context, parameters);
    // The bound is zstd's worst case for count bytes, so even incompressible input fits; the
    // vector is cut to the real size afterwards.
    std::vector<unsigned char> frame(ZSTD_compressBound(count));
    size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes, count);
    // Must come before the resize: an error code is a size_t near the maximum and would be taken
    // for a length.
    check_zstd(size, "frame");
    frame.resize(size);
    return frame;
}

FrameEncoder::FrameEncoder(const FrameParameters& parameters, ByteSink sink)
    : state_(std::make_unique<State>()) {
    state_->context = ZSTD_createCCtx();
    if (state_->context == nullptr)
        throw PackError("compression failed: out of memory");
    state_->sink = std::move(sink);
    state_->output.resize(ZSTD_CStreamOutSize());
    apply_parameters(state_->context, parameters);
    // A first call with ZSTD_e_continue starts the frame with its size unknown even
    // when no byte follows; a first ZSTD_e_end would size the window to the input.
    ZSTD_inBuffer input = {nullptr, 0, 0};
    ZSTD_outBuffer output = {state_->output.data(), state_->output.size(), 0};
    check_zstd(ZSTD_compressStream2(state_->context, &output, &input, ZSTD_e_continue), "start");
    if (output.pos > 0)
        state_->sink(state_->output.data(), output.pos);
}

FrameEncoder::~FrameEncoder() {
    ZSTD_freeCCtx(state_->context);
}

void FrameEncoder::write(const unsigned char* bytes, size_t count) {
    ZSTD_inBuffer input = {bytes, count, 0};
    // One call may take only part of the input, so this runs until all of it is consumed. Consumed
    // does not mean written: zstd may hold bytes back until a later write or finish. A count of 0
    // makes no call.
    while (input.pos < input.size) {
        ZSTD_outBuffer output = {state_->output.data(), state_->output.size(), 0};
        check_zstd(ZSTD_compressStream2(state_->context, &output, &input, ZSTD_e_continue), "write");
        if (output.pos > 0)
            state_->sink(state_->output.data(), output.pos);
    }
}

void FrameEncoder::finish() {
    ZSTD_inBuffer input = {nullptr, 0, 0};
    size_t remaining = 0;
    // ZSTD_e_end returns how much is still to be flushed, and only 0 means the frame is complete.
    // The body runs at least once, so a frame without any input is ended too.
    do {
        ZSTD_outBuffer output = {state_->output.data(), state_->output.size(), 0};
        remaining = ZSTD_compressStream2(state_->context, &output, &input, ZSTD_e_end);
        check_zstd(remaining, "end");
        if (output.pos > 0)
            state_->sink(state_->output.data(), output.pos);
    } while (remaining != 0);
}
