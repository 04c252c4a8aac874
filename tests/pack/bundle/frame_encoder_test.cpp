// The payload frame's header bytes and its independence of the worker count.
#include "pack/bundle/frame_encoder.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include "format/payload_format.h"
#include "tests/pack/support/temp_dir.h"

static std::vector<unsigned char> compress(const std::vector<unsigned char>& input, const FrameParameters& parameters,
                                           size_t feed_bytes) {
    std::vector<unsigned char> frame;
    // The encoder hands out its output through this callback, which may run during write as well
    // as finish, so frame is declared first and outlives the encoder.
    FrameEncoder encoder(parameters, [&](const unsigned char* bytes, size_t count) {
        frame.insert(frame.end(), bytes, bytes + count);
    });
    // The last piece may be short: 300,000 bytes fed by 4,096 are 73 full pieces and one of 992.
    // Empty input makes no write at all, so finish alone has to produce a whole frame.
    for (size_t at = 0; at < input.size(); at += feed_bytes)
        encoder.write(input.data() + at, std::min(feed_bytes, input.size() - at));
    encoder.finish();
    return frame;
}

TEST(FrameEncoder, PayloadFrameStartsWithTheLauncherFrameHeader) {
    const size_t sizes[] = {0, 1, 2, 1000, 300000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> frame = compress(sample_bytes(size, 1), payload_frame_parameters(9), 4096);
        // Six bytes are zstd's four magic bytes, the frame descriptor and the window byte.
        ASSERT_GE(frame.size(), 6u);
        EXPECT_EQ(std::vector<unsigned char>(PAYLOAD_FRAME_START, PAYLOAD_FRAME_START + 6),
                  std::vector<unsigned char>(frame.begin(), frame.begin() + 6));
        EXPECT_EQ(ZSTD_CONTENTSIZE_UNKNOWN, ZSTD_getFrameContentSize(frame.data(), frame.size()));
    }
}

// zstd cuts jobs by input size alone, so any worker count of 1 or more gives the same
// frame however the input is fed; a small window and job size make several jobs.
TEST(FrameEncoder, OutputDoesNotDependOnWorkerCountOrFeedSize) {
    std::vector<unsigned char> input = sample_bytes(5 << 20, 7);
    FrameParameters parameters = payload_frame_parameters(3);
    parameters.window_log = 19;
    // 5 MiB of input in jobs of 512 KiB is enough for ten jobs, so several workers really have
    // work to share.
    parameters.job_bytes = 512 * 1024;
    parameters.workers = 1;
    std::vector<unsigned char> reference = compress(input, parameters, 1 << 20);
    struct Case { int workers; size_t feed_bytes; };
    // The first case keeps one worker and changes just the feed size. 777 does not divide the job
    // size, and 3 MiB spans several jobs in one write.
    const Case cases[] = {{1, 777}, {2, 1 << 20}, {4, 65536}, {8, 3 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        parameters.workers = c.workers;
        EXPECT_EQ(reference, compress(input, parameters, c.feed_bytes));
    }
    std::vector<unsigned char> decoded(input.size());
    // On failure zstd returns an error code in place of the size, which cannot equal the input
    // size, so this also catches errors.
    EXPECT_EQ(input.size(), ZSTD_decompress(decoded.data(), decoded.size(), reference.data(), reference.size()));
    EXPECT_EQ(input, decoded);
}

TEST(FrameEncoder, ReportsAnInvalidParameter) {
    FrameParameters parameters = payload_frame_parameters(9);
    // A window log of 40 is above the largest that zstd accepts. The encoder may throw when it is
    // built or later, since compress covers its whole use.
    parameters.window_log = 40;
    EXPECT_THROW(compress({1, 2, 3}, parameters, 3), std::runtime_error);
}
