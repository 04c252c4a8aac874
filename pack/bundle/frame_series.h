// The entry list cut into independent zstd frames of a fixed decoded size, each with its
// content size, written one after another: a launcher decodes them side by side, and a
// streaming reader (an older launcher) reads them as one stream. A list of no more than one
// frame's worth is one frame of the payload's own form instead: window 2^27, no content size.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pack/bundle/frame_encoder.h"
#include "pack/files/byte_sink.h"

// Threads and memory. Every frame is compressed by zstd's workers, frame_workers of them
// (parameters.workers, at most one per job of the frame: five for 40 MiB frames of 8 MiB
// jobs), and frames_in_flight frames (enough to give every one of parameters.workers cores
// a job, plus one so that a frame's last job does not leave cores idle; at most
// FRAMES_IN_FLIGHT_MAX) are compressed at once, each waited for on a thread of its own and
// handed to sink in order. zstd cuts a frame into jobs by input size alone, so the bytes
// are the same for any worker count of one or more, on any machine. A frame in flight holds
// its input (frame_bytes), its output (up to about as much), zstd's input buffer of
// frame_workers + 3 jobs and one match-finder context per worker (about 12 MB at level 9,
// more at higher levels): some 190 MB for a 40 MiB frame at level 9, so 15 cores (four
// frames) take about 760 MB and no machine more than eight frames' worth.
constexpr int FRAMES_IN_FLIGHT_MAX = 8;

// Compresses what write receives into frames of frame_bytes decoded bytes each (the last
// one shorter), at parameters' level and checksum flag, with the content size in every
// frame header and a window no larger than the frame; or, when the whole list fits in one
// frame_bytes, into one frame of parameters' own form (FrameEncoder). Throws PackError.
class FrameSeries {
public:
    FrameSeries(const FrameParameters& parameters, size_t frame_bytes, ByteSink sink);
    ~FrameSeries();
    FrameSeries(const FrameSeries&) = delete;
    FrameSeries& operator=(const FrameSeries&) = delete;

    void write(const unsigned char* bytes, size_t count);
    // Ends the last frame; nothing may be written after it.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// One frame of count bytes with its content size, compressed by parameters.workers of
// zstd's workers (0: on the calling thread, which gives other bytes) in jobs of
// parameters.job_bytes.
std::vector<unsigned char> compress_sized_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count);
