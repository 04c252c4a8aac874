// Frames of the entry list compressed a batch at a time on threads, written in order.
#include "pack/bundle/frame_series.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include <zstd.h>

#include "pack/files/pack_error.h"

namespace {
// Each frame in flight holds its input, its output and a level-9 context (some 130 MB for
// 40 MiB frames): six keep the packer under a gigabyte, with six cores busy.
constexpr int BATCH_FRAMES_MAX = 6;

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
    int batch_frames = 1;
    std::vector<std::vector<unsigned char>> pending;  // full frames' input, then the open one
    bool wrote_any = false;
};

// Compresses the pending frames side by side and hands them to the sink in order.
static void flush_batch(FrameSeries::State& state) {
    size_t count = state.pending.size();
    std::vector<std::vector<unsigned char>> frames(count);
    std::vector<std::exception_ptr> failures(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            try {
                frames[i] = compress_sized_frame(state.parameters, state.pending[i].data(),
                                                 state.pending[i].size());
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    for (const std::vector<unsigned char>& frame : frames)
        state.sink(frame.data(), frame.size());
    state.pending.clear();
}

FrameSeries::FrameSeries(const FrameParameters& parameters, size_t frame_bytes, ByteSink sink)
    : state_(std::make_unique<State>()) {
    if (frame_bytes == 0)
        throw PackError("compression failed: a frame must hold at least one byte");
    state_->parameters = parameters;
    state_->frame_bytes = frame_bytes;
    state_->sink = std::move(sink);
    state_->batch_frames = std::clamp(parameters.workers, 1, BATCH_FRAMES_MAX);
}

FrameSeries::~FrameSeries() = default;

void FrameSeries::write(const unsigned char* bytes, size_t count) {
    State& state = *state_;
    while (count > 0) {
        if (state.pending.empty() || state.pending.back().size() == state.frame_bytes) {
            if (static_cast<int>(state.pending.size()) == state.batch_frames)
                flush_batch(state);
            state.pending.emplace_back();
            state.pending.back().reserve(state.frame_bytes);
        }
        std::vector<unsigned char>& frame = state.pending.back();
        size_t piece = std::min(count, state.frame_bytes - frame.size());
        frame.insert(frame.end(), bytes, bytes + piece);
        bytes += piece;
        count -= piece;
        state.wrote_any = true;
    }
}

void FrameSeries::finish() {
    State& state = *state_;
    if (!state.wrote_any)
        state.pending.emplace_back();  // an empty list still has its one frame
    flush_batch(state);
}
