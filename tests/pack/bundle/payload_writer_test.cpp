// Payloads written from a folder and from raw entry lists, decoded back with zstd alone.
#include "pack/bundle/payload_writer.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "pack/files/byte_order.h"
#include "pack/files/utf16.h"
#include "tests/pack/support/temp_dir.h"

namespace fs = std::filesystem;

// The entry list inside payload, checked for header and trailer and decompressed with
// zstd's streaming decoder, independently of the packer's own reader.
static std::vector<unsigned char> decompressed_entry_list(const std::vector<unsigned char>& payload) {
    EXPECT_EQ(0, std::memcmp(payload.data(), "ZBQ", 3));
    EXPECT_EQ(0u, read_u32(&payload[payload.size() - 12]));
    // The trailer is 12 bytes: a 32-bit zero, then a 64-bit number equal to its own offset in the
    // payload. A 100-byte frame makes a payload of 115 bytes, whose last 8 start at 107 and hold
    // 107.
    EXPECT_EQ(payload.size() - 8, read_u64(&payload[payload.size() - 8]));
    ZSTD_DCtx* context = ZSTD_createDCtx();
    // Without this the streaming decoder refuses any window above 2^27.
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 30);  // the 2^28 case decodes here too
    std::vector<unsigned char> list;
    std::vector<unsigned char> buffer(1 << 16);
    // The input leaves out the 3 header bytes and the 12 trailer bytes, 15 in all.
    ZSTD_inBuffer input = {payload.data() + 3, payload.size() - 15, 0};
    size_t result = 1;
    while (result != 0) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        // The result is 0 once a frame is decoded and flushed in full, and above 0 while more is
        // to come. The loop therefore reads one frame, and the position check after it shows that
        // no other bytes follow.
        result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) {
            ADD_FAILURE() << ZSTD_getErrorName(result);
            break;
        }
        list.insert(list.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(output.pos));
    }
    EXPECT_EQ(input.size, input.pos) << "the frame must end right before the trailer";
    ZSTD_freeDCtx(context);
    return list;
}

// Reads records until an empty name: the name in 16-bit units with a zero unit after it, a 64-bit
// size, then the content. For "m.dll" the content starts 20 bytes into the record: 10 of name, 2
// of zero unit, 8 of size.
static std::vector<MemoryEntry> parse_entry_list(const std::vector<unsigned char>& list) {
    std::vector<MemoryEntry> entries;
    size_t at = 0;
    while (true) {
        std::u16string name;
        // at() checks the last byte of the unit and the - 1 steps back to its first, so a list cut
        // inside a name throws instead of being read past its end. The size below is read in the
        // same way with + 7.
        for (; read_u16(&list.at(at + 1) - 1) != 0; at += 2)
            name.push_back(static_cast<char16_t>(read_u16(&list[at])));
        // Skips the zero unit before the test for an empty name, so that at also passes the
        // terminator and can equal the list's size at the end.
        at += 2;
        if (name.empty())
            break;
        uint64_t size = read_u64(&list.at(at + 7) - 7);
        at += 8;
        entries.push_back({name, std::vector<unsigned char>(list.begin() + static_cast<std::ptrdiff_t>(at),
                                                            list.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    EXPECT_EQ(list.size(), at) << "nothing follows the terminator";
    return entries;
}

static std::vector<unsigned char> payload_of_tree(const fs::path& app, const fs::path& main) {
    std::vector<unsigned char> payload;
    write_tree_payload(gather_app_tree(app, main), payload_frame_parameters(DEFAULT_COMPRESSION_LEVEL),
                       [&](const unsigned char* bytes, size_t count) { payload.insert(payload.end(), bytes, bytes + count); },
                       nullptr);
    return payload;
}

class TreePayload : public ::testing::Test {
protected:
    void SetUp() override {
        app = temp.path() / "app";
        // The order here is the expected order in the payload: the main file first, though
        // "a-empty" sorts before it, then the rest by name. The tests compare index by index, so a
        // new file has to go in at its sorted place.
        files = {
            {u"bin\\main.dll", sample_bytes(5000, 1)},
            {u"a-empty", {}},
            {u"a.txt", sample_bytes(10, 2)},
            {u"lib\\b-empty", {}},
            {u"lib\\deep\\er\\still\\big.bin", sample_bytes(300000, 3)},
            {u"lib\\z.dat", sample_bytes(1, 4)},
            {u"\u00FCber\\\u65E5\u672C.txt", sample_bytes(77, 5)},
        };
        for (const MemoryEntry& file : files) {
            std::string host;
            // Replacing byte by byte is sound in UTF-8, where no byte of a multi-byte character
            // can equal a backslash.
            for (char c : printable_utf8(file.name))
                host.push_back(c == '\\' ? '/' : c);
            write_file(app / host, file.bytes);
        }
    }
    TempDir temp;
    fs::path app;
    std::vector<MemoryEntry> files;
};

TEST_F(TreePayload, RoundTripsMainFirstThenTheRestInUnitOrder) {
    std::vector<MemoryEntry> entries = parse_entry_list(decompressed_entry_list(payload_of_tree(app, "bin/main.dll")));
    // Has to stop the test on a mismatch, because the loop indexes entries by the size of files.
    ASSERT_EQ(files.size(), entries.size());
    // "a-empty" < "a.txt" ('-' 0x2D < '.' 0x2E); "lib\\b-empty" < "lib\\deep..." ; "\u00FC" last.
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(files[i].name, entries[i].name);
        EXPECT_EQ(files[i].bytes, entries[i].bytes);
    }
}

TEST_F(TreePayload, SameInputGivesTheSameBytes) {
    std::vector<unsigned char> first = payload_of_tree(app, "bin/main.dll");
    // Moves one file's time and leaves its bytes alone, so the test fails if a file time gets into
    // the payload.
    fs::last_write_time(app / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(first, payload_of_tree(app, "bin/main.dll"));
    // Another spelling of the same main file has to be resolved to it, or it would not be
    // recognised as the entry to put first.
    EXPECT_EQ(first, payload_of_tree(app, "./bin/../bin/main.dll"));
}

TEST(PayloadFromEntryList, BuildsFramesWithAnyParameters) {
    // Two entries share one name and the second is empty: the raw list is framed as it is, with no
    // check for duplicates. It is 1,042 bytes long, which zstd stores as a 2-byte content size.
    std::vector<unsigned char> list = entry_list_bytes({{u"m.dll", sample_bytes(1000, 9)}, {u"m.dll", {}}});
    // zstd's window byte holds the log less 10, shifted left by 3: 27 gives 17 * 8 = 0x88 and 28
    // gives 0x90. The descriptor 0x64 is 0x40 for a 2-byte size, 0x20 for a single segment and
    // 0x04 for the checksum.
    struct Case { const char* what; int window_log; bool content_size; bool checksum; unsigned char descriptor; unsigned char window; };
    const Case cases[] = {
        {"launcher form", 27, false, false, 0x00, 0x88},
        {"window 2^28", 28, false, false, 0x00, 0x90},
        {"content size and checksum", 27, true, true, 0x64, 0},  // single segment, 2-byte size, checksum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameParameters parameters = payload_frame_parameters(3);
        parameters.window_log = c.window_log;
        parameters.content_size_flag = c.content_size;
        parameters.checksum_flag = c.checksum;
        std::vector<unsigned char> payload = payload_from_entry_list(list, parameters);
        // Skips the 3 header bytes and zstd's 4 magic bytes.
        EXPECT_EQ(c.descriptor, payload[3 + 4]);
        // A single-segment frame has no window byte; the content size stands in its place, so
        // there is nothing to compare.
        if (c.window != 0) {
            EXPECT_EQ(c.window, payload[3 + 5]);
        }
        EXPECT_EQ(list, decompressed_entry_list(payload));
    }
}

TEST(PayloadAroundFrame, WrapsAForeignFrameWithHeaderAndTrailer) {
    std::vector<unsigned char> list = entry_list_bytes({{u"x.dll", {1, 2, 3}}});
    std::vector<unsigned char> frame(ZSTD_compressBound(list.size()));
    // The buffer starts at zstd's worst-case size and is cut to what was written, since spare
    // bytes would end up between the frame and the trailer.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), list.data(), list.size(), 1));
    std::vector<unsigned char> payload = payload_around_frame(frame);
    EXPECT_EQ(frame.size() + 15, payload.size());
    EXPECT_EQ(list, decompressed_entry_list(payload));
}

// Frames of a fixed decoded size: each stands alone with its content size in a
// single-segment header (no window byte, so its window is its size), the last one shorter,
// and together they decode to the list. A list of one frame's worth is one frame of the
// fixed form instead (window 2^27, no content size).
TEST(PayloadInFrames, CutsTheListIntoFramesThatEachCarryTheirContentSize) {
    // A byte pattern, not real entries: the cut into frames goes by byte count and does not read
    // the records.
    std::vector<unsigned char> list(300000);
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    struct Case {
        size_t frame_bytes;
        size_t frames;
    };
    // 300,000 bytes in frames of 65,536 are four full ones and a last of 37,856. By 100,000 they
    // come out even, with no empty fourth frame, and a frame size equal to the list's still counts
    // as one frame's worth.
    const Case cases[] = {{65536, 5}, {100000, 3}, {300000, 1}, {1 << 20, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame_bytes);
        FrameParameters parameters = payload_frame_parameters(3);
        parameters.checksum_flag = true;
        std::vector<unsigned char> payload = payload_in_frames(list, parameters, c.frame_bytes);
        std::vector<unsigned char> decoded;
        size_t start = 3;
        size_t frames = 0;
        while (start < payload.size() - 12) {
            const unsigned char* frame = payload.data() + start;
            // The size passed stops before the 12 trailer bytes, so zstd cannot take them for part
            // of a frame.
            size_t size = ZSTD_findFrameCompressedSize(frame, payload.size() - 12 - start);
            ASSERT_FALSE(ZSTD_isError(size));
            unsigned long long content = ZSTD_getFrameContentSize(frame, size);
            size_t expected = std::min(c.frame_bytes, list.size() - frames * c.frame_bytes);
            if (c.frames == 1) {
                EXPECT_EQ(ZSTD_CONTENTSIZE_UNKNOWN, content);
                EXPECT_EQ(0x04, frame[4]) << "a checksum, nothing else";
                EXPECT_EQ(0x88, frame[5]) << "window 2^27";
            } else {
                EXPECT_EQ(expected, content);
                // Tests single bits because the rest of the descriptor varies with the size: zstd
                // writes 65,536 in 2 bytes but 100,000 in 4, so the whole byte is 0x64 in one case
                // and 0xA4 in the other.
                EXPECT_EQ(0x20, frame[4] & 0x20) << "single segment";
                EXPECT_EQ(0x04, frame[4] & 0x04) << "checksum";
            }
            std::vector<unsigned char> out(expected);
            // Each frame is decoded by a separate call that sees its bytes alone, so a frame that
            // needed data from an earlier one would fail here.
            EXPECT_EQ(expected, ZSTD_decompress(out.data(), out.size(), frame, size));
            decoded.insert(decoded.end(), out.begin(), out.end());
            start += size;
            ++frames;
        }
        EXPECT_EQ(payload.size() - 12, start);
        EXPECT_EQ(c.frames, frames);
        EXPECT_EQ(list, decoded);
    }
}
