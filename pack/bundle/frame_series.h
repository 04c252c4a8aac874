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

// Threads and memory. Every frame is compressed by zstd's workers in jobs of
// SERIES_JOB_BYTES, one worker per job (parameters.workers at most), and frames_in_flight
// frames (enough to give each of parameters.workers cores a job, plus one so that a slow
// frame does not leave cores idle; at most FRAMES_IN_FLIGHT_MAX) are compressed at once, each
// waited for on a thread of its own and handed to sink in order. zstd cuts a frame into jobs
// by input size alone, so the bytes are the same for any worker count of one or more, on any
// machine. A frame in flight holds its input (kept for a later frame once written), zstd's
// copy of it, its output and one match-finder context per job: at level 9 the packer's peak
// was 0.94 GB for the 636 MiB tree of Wine's files on 15 cores (five frames, 20 jobs) and
// about 1.1 GB with six (about 190 MB a frame); level 19 takes about 2.3 GB for five frames.
constexpr int FRAMES_IN_FLIGHT_MAX = 6;
// Four jobs per 40 MiB frame. Each job after a frame's first reads 2 MiB of history again
// (the overlap, 1/32 of the frame's 64 MiB window), so larger jobs give a smaller frame, but
// the last frames of a bundle keep only as many cores busy as they have jobs: for the tree
// of Wine's files 10 MiB jobs packed in 2.0-2.2 s against 2.2-2.4 s with 20 MiB jobs, for a
// payload 2.4 % larger (0.7 % for a 200 MiB file).
constexpr size_t SERIES_JOB_BYTES = size_t{10} << 20;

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
    // The reader's way to fill the open frame in place (ByteRoom): at least one and at most
    // wanted bytes of room, their count in given, of which filled takes the first count.
    unsigned char* room(size_t wanted, size_t* given);
    void filled(size_t count);
    // Ends the last frame; nothing may be written after it.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// One frame of count bytes with its content size, compressed by parameters.workers of
// zstd's workers (0: on the calling thread, which gives other bytes) in jobs of
// parameters.job_bytes; zstd compresses one of at most 512 KiB on the calling thread.
std::vector<unsigned char> compress_sized_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count);
