// One zstd frame written through the streaming interface, with every parameter that
// shapes the output set explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pack/files/byte_sink.h"
#include "format/payload_format.h"

constexpr int DEFAULT_COMPRESSION_LEVEL = 9;
constexpr int MIN_COMPRESSION_LEVEL = 1;
constexpr int MAX_COMPRESSION_LEVEL = 22;
// Each job is cut at this size of input, so the frame is the same for any worker count
// and memory stays bounded. Each job also reads 2^(overlap log - 9) of the window before
// it as history: 4 gives 4 MiB, small enough for 8 MiB jobs to keep every core busy on a
// 200 MB bundle (zstd's default overlap at level 9 would raise the jobs to 32 MiB), for a
// frame about 1 % larger.
constexpr size_t COMPRESSION_JOB_BYTES = size_t{8} << 20;
constexpr int COMPRESSION_OVERLAP_LOG = 4;
// One worker per core, as the zstd command's -T0 does; a worker holds its job's input and
// its match tables, and zstd's input buffer takes one window plus a few jobs. Measured at
// level 9 on 15 cores: 150 MB for a 40 MiB bundle, 345 MB for the 636 MiB tree of Wine's
// files with --frames 1.
constexpr int MAX_COMPRESSION_WORKERS = 32;

struct FrameParameters {
    int level = DEFAULT_COMPRESSION_LEVEL;
    int window_log = PAYLOAD_WINDOW_LOG;
    bool content_size_flag = false;
    bool checksum_flag = false;
    bool dictionary_id_flag = false;
    // 0 compresses on the caller's thread, which gives a different (still valid) frame.
    int workers = 1;
    size_t job_bytes = COMPRESSION_JOB_BYTES;
    int overlap_log = COMPRESSION_OVERLAP_LOG;
    // Told to zstd before the first byte; only then can a content size be written.
    std::optional<uint64_t> pledged_size;
};

// The parameters of a launcher payload's frame at level: window 2^27, no content size,
// no checksum, no dictionary ID, as many workers as the machine has, capped.
FrameParameters payload_frame_parameters(int level);

// One frame of count bytes in one call; its size is known, so zstd narrows the window to it
// and writes the content size when parameters ask for it. Throws PackError.
std::vector<unsigned char> compress_whole_frame(const FrameParameters& parameters,
                                                const unsigned char* bytes, size_t count);

// Compresses what write receives into one frame handed to sink in pieces. The input is
// never held whole: zstd keeps at most a few jobs of it. Throws PackError when zstd
// reports an error (an invalid parameter, a pledged size not met).
class FrameEncoder {
public:
    FrameEncoder(const FrameParameters& parameters, ByteSink sink);
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    void write(const unsigned char* bytes, size_t count);
    // Ends the frame; nothing may be written after it.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
