// Frames of the entry list compressed side by side on threads, written in order.
#include "pack/bundle/frame_series.h"

#include <algorithm>
#include <deque>
#include <future>
#include <string>
#include <thread>

#include <zstd.h>

#include "pack/files/pack_error.h"

namespace {
// Each frame in flight holds its input, its output and a level-9 context (some 130 MB for
// 40 MiB frames): eight keep the packer near a gigabyte, with eight cores busy.
constexpr int FRAMES_IN_FLIGHT_MAX = 8;

void check_zstd(size_t result, const char* step) {
    if (ZSTD_isError(result))
        throw PackError(std::string("compression failed (") + step +
                        "): " + ZSTD_getErrorName(result));
}
}  // namespace

std::vector<unsigned char> compress_sized_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr)
        throw PackError("compression failed: out of memory");
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> owner(context, ZSTD_freeCCtx);
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, parameters.level), "level");
    // zstd narrows the window to the frame's size, which then is the window (single segment).
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, parameters.window_log), "window");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1), "content size flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, parameters.checksum_flag),
               "checksum flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0), "dictionary ID flag");
    std::vector<unsigned char> frame(ZSTD_compressBound(count));
    size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes, count);
    check_zstd(size, "frame");
    frame.resize(size);
    return frame;
}

struct FrameSeries::State {
    FrameParameters parameters;
    size_t frame_bytes = 0;
    ByteSink sink;
    size_t frames_in_flight = 1;
    std::vector<unsigned char> open_frame;  // input of the frame being filled
    std::deque<std::future<std::vector<unsigned char>>> compressing;  // in list order
    bool wrote_any = false;
};

// Hands the oldest frame to the sink once it is compressed (rethrowing its failure).
static void emit_oldest(FrameSeries::State& state) {
    std::vector<unsigned char> frame = state.compressing.front().get();
    state.compressing.pop_front();
    state.sink(frame.data(), frame.size());
}

// Starts the open frame's compression on a thread of its own, first making room.
static void start_frame(FrameSeries::State& state) {
    while (state.compressing.size() >= state.frames_in_flight)
        emit_oldest(state);
    state.compressing.push_back(std::async(
        std::launch::async, [parameters = state.parameters, input = std::move(state.open_frame)] {
            return compress_sized_frame(parameters, input.data(), input.size());
        }));
    state.open_frame = {};
}

FrameSeries::FrameSeries(const FrameParameters& parameters, size_t frame_bytes, ByteSink sink)
    : state_(std::make_unique<State>()) {
    if (frame_bytes == 0)
        throw PackError("compression failed: a frame must hold at least one byte");
    state_->parameters = parameters;
    state_->frame_bytes = frame_bytes;
    state_->sink = std::move(sink);
    state_->frames_in_flight = static_cast<size_t>(
        std::clamp(parameters.workers, 1, FRAMES_IN_FLIGHT_MAX));
}

FrameSeries::~FrameSeries() {
    for (auto& frame : state_->compressing) {
        if (frame.valid())
            frame.wait();  // a failure elsewhere: no thread may outlive its input
    }
}

void FrameSeries::write(const unsigned char* bytes, size_t count) {
    State& state = *state_;
    while (count > 0) {
        if (state.open_frame.size() == state.frame_bytes)
            start_frame(state);
        if (state.open_frame.capacity() < state.frame_bytes)
            state.open_frame.reserve(state.frame_bytes);
        size_t piece = std::min(count, state.frame_bytes - state.open_frame.size());
        state.open_frame.insert(state.open_frame.end(), bytes, bytes + piece);
        bytes += piece;
        count -= piece;
        state.wrote_any = true;
    }
}

void FrameSeries::finish() {
    State& state = *state_;
    if (!state.open_frame.empty() || !state.wrote_any)
        start_frame(state);  // an empty list still has its one frame
    while (!state.compressing.empty())
        emit_oldest(state);
}
