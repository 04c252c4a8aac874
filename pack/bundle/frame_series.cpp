// Frames of the entry list compressed side by side by zstd's workers, written in order.
#include "pack/bundle/frame_series.h"

#include <algorithm>
#include <deque>
#include <future>
#include <string>

#include "pack/files/pack_error.h"

std::vector<unsigned char> compress_sized_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count) {
    FrameParameters sized = parameters;
    sized.content_size_flag = true;
    sized.dictionary_id_flag = false;
    sized.pledged_size.reset();  // the one call tells zstd the size
    return compress_whole_frame(sized, bytes, count);
}

namespace {
// A frame's decoded bytes, read into uninitialised memory: the reader fills it in place.
struct FrameInput {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
};

// What a frame's thread hands back: the compressed frame, and its input for a later frame.
struct CompressedFrame {
    std::vector<unsigned char> output;
    FrameInput input;
};
}  // namespace

struct FrameSeries::State {
    FrameParameters parameters;        // as given: a lone frame's
    FrameParameters frame_parameters;  // each frame of a series: workers per frame
    size_t frame_bytes = 0;
    ByteSink sink;
    size_t frames_in_flight = 1;
    FrameInput open_frame;  // input of the frame being filled
    // Inputs of frames already written, taken again by the next frames: a new buffer would
    // cost the reading thread its page faults again, and that thread feeds every core.
    std::vector<FrameInput> spare_inputs;
    std::deque<std::future<CompressedFrame>> compressing;  // in list order
    bool started_any = false;  // more than one frame's worth: every frame carries its size
};

// Hands the oldest frame to the sink once it is compressed (rethrowing its failure).
static void emit_oldest(FrameSeries::State& state) {
    CompressedFrame frame = state.compressing.front().get();
    state.compressing.pop_front();
    state.sink(frame.output.data(), frame.output.size());
    frame.input.size = 0;
    state.spare_inputs.push_back(std::move(frame.input));
}

// Starts the open frame's compression, waited for on a thread of its own, first making room.
static void start_frame(FrameSeries::State& state) {
    while (state.compressing.size() >= state.frames_in_flight)
        emit_oldest(state);
    state.compressing.push_back(std::async(
        std::launch::async,
        [parameters = state.frame_parameters, input = std::move(state.open_frame)]() mutable {
            std::vector<unsigned char> output =
                compress_sized_frame(parameters, input.bytes.get(), input.size);
            return CompressedFrame{std::move(output), std::move(input)};
        }));
    state.open_frame = {};
    state.started_any = true;
}

// The open frame, started anew when the last one is full, with its buffer in place.
static FrameInput& frame_with_room(FrameSeries::State& state) {
    if (state.open_frame.size == state.frame_bytes)
        start_frame(state);
    if (state.open_frame.bytes == nullptr) {
        if (!state.spare_inputs.empty()) {
            state.open_frame = std::move(state.spare_inputs.back());
            state.spare_inputs.pop_back();
        } else {
            state.open_frame.bytes.reset(new unsigned char[state.frame_bytes]);
        }
    }
    return state.open_frame;
}

FrameSeries::FrameSeries(const FrameParameters& parameters, size_t frame_bytes, ByteSink sink)
    : state_(std::make_unique<State>()) {
    if (frame_bytes == 0)
        throw PackError("compression failed: a frame must hold at least one byte");
    state_->parameters = parameters;
    state_->frame_parameters = parameters;
    state_->frame_bytes = frame_bytes;
    state_->sink = std::move(sink);
    state_->frame_parameters.job_bytes = SERIES_JOB_BYTES;
    int cores = std::max(parameters.workers, 1);
    size_t jobs = (frame_bytes + SERIES_JOB_BYTES - 1) / SERIES_JOB_BYTES;
    int frame_workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(cores), jobs));
    if (parameters.workers > 0)
        state_->frame_parameters.workers = frame_workers;
    int frames = (cores + frame_workers - 1) / frame_workers + (cores > 1 ? 1 : 0);
    state_->frames_in_flight = static_cast<size_t>(std::clamp(frames, 1, FRAMES_IN_FLIGHT_MAX));
}

FrameSeries::~FrameSeries() {
    for (auto& frame : state_->compressing) {
        if (frame.valid())
            frame.wait();  // a failure elsewhere: no thread may outlive its input
    }
}

void FrameSeries::write(const unsigned char* bytes, size_t count) {
    while (count > 0) {
        size_t piece = 0;
        unsigned char* into = room(count, &piece);
        std::copy(bytes, bytes + piece, into);
        filled(piece);
        bytes += piece;
        count -= piece;
    }
}

unsigned char* FrameSeries::room(size_t wanted, size_t* given) {
    FrameInput& frame = frame_with_room(*state_);
    *given = std::min(wanted, state_->frame_bytes - frame.size);
    return frame.bytes.get() + frame.size;
}

void FrameSeries::filled(size_t count) {
    state_->open_frame.size += count;
}

void FrameSeries::finish() {
    State& state = *state_;
    if (!state.started_any) {
        // One frame's worth: the form a single frame always has, with all the cores.
        FrameEncoder encoder(state.parameters, state.sink);
        encoder.write(state.open_frame.bytes.get(), state.open_frame.size);
        encoder.finish();
        state.open_frame = {};
        return;
    }
    if (state.open_frame.size > 0)
        start_frame(state);
    while (!state.compressing.empty())
        emit_oldest(state);
}
