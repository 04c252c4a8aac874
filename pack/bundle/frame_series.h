// The entry list cut into independent zstd frames of a fixed decoded size, each with its
// content size, written one after another: a launcher decodes them side by side, and a
// streaming reader (an older launcher) reads them as one stream.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pack/bundle/frame_encoder.h"
#include "pack/files/byte_sink.h"

// Compresses what write receives into frames of frame_bytes decoded bytes each (the last
// one shorter, none empty unless nothing was written), at parameters' level and checksum
// flag, with the content size in every frame header and a window no larger than the frame.
// Up to parameters.workers frames (at least one, at most eight) are compressed at once, each on a
// thread of its own, and handed to sink in order. Throws PackError.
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

// One frame of count bytes with its content size, compressed on the calling thread.
std::vector<unsigned char> compress_sized_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count);
