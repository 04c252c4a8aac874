// The exact-length reader over the payload's frame: which bytes each read hands out, when
// the decoder is called and what it is given, and how each damaged payload ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "file_tree.h"
#include "format/payload_format.h"
#include "payload/payload_reader.h"
#include "payload_builder.h"
#include "payload_fixture.h"

namespace {
// Magic, no content size or checksum, window 2^27.
const std::string LAUNCHER_FRAME_START("\x28\xB5\x2F\xFD\x00\x88", 6);

class OpenPayload : public PayloadStateTest {};
class OpenPayloadDeathTest : public PayloadStateTest {};
class ReadPayload : public PayloadStateTest {};
class ReadPayloadDeathTest : public PayloadStateTest {};

std::vector<EntryRecord> small_records() {
    return {{L"main.dll", pattern_bytes(1000, 1)}, {L"data\\a.txt", pattern_bytes(300, 2)}};
}

struct HeaderCase {
    const char* label;
    std::string payload;
};

std::vector<HeaderCase> header_failures() {
    std::string third_byte_wrong = build_payload_of(small_records());
    third_byte_wrong[2] = 'X';
    return {{"third byte wrong", third_byte_wrong}, {"shorter than the header", "ZB"},
            {"length 0", ""}};
}

// Runs at the exit of a death test's child: what open_payload left behind.
void report_decoder() {
    bool untouched = launcher_state.decoder == nullptr &&
                     launcher_state.decoder_output.dst == nullptr;
    fputs(untouched ? "nothing allocated\n" : "decoder or buffer allocated\n", stderr);
    fflush(stderr);
}

std::string fixture_file(const wchar_t* name) {
    return read_file(test_program_directory() + L"fixtures\\" + name);
}
}  // namespace

TEST_F(OpenPayload, GivesTheDecoderEverythingBehindTheHeaderAndNothingBeyond) {
    std::string payload = build_payload_of(small_records());
    open(payload);
    const LauncherState& state = launcher_state;
    EXPECT_EQ(payload_start(), state.payload_cursor);  // stays: the payload opens again
    EXPECT_EQ(payload_start() + PAYLOAD_HEADER_BYTES, state.decoder_input.src);
    EXPECT_EQ(payload.size() - PAYLOAD_HEADER_BYTES, state.decoder_input.size);
    EXPECT_EQ(0u, state.decoder_input.pos);
    EXPECT_NE(nullptr, state.decoder);
    EXPECT_NE(nullptr, state.decoder_output.dst);
    EXPECT_EQ(0u, state.decoder_output.size);
    EXPECT_EQ(0u, state.decoder_output.pos);
    EXPECT_TRUE(state.cleanup_enabled);
}

// The payload ends where readable memory ends: a look at a byte beyond the length would
// end the child with an access violation instead of status 2.
TEST_F(OpenPayloadDeathTest, RefusesAWrongThirdByteBeforeAllocatingAnything) {
    use_payload(header_failures()[0].payload);
    EXPECT_EXIT(
        {
            atexit(report_decoder);
            open_payload();
        },
        testing::ExitedWithCode(2), "nothing allocated");
}

TEST_F(OpenPayload, BadHeaderPrintsTheHeaderLineAndCreatesNothing) {
    for (const HeaderCase& c : header_failures()) {
        SCOPED_TRACE(c.label);
        ScratchDirectory scratch;
        RunResult result = run_payload_probe(scratch, c.payload, scratch / L"target", L"parent");
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ(HEADER_LINE, result.standard_output);
        EXPECT_EQ("", result.standard_error);
        EXPECT_FALSE(directory_exists(scratch / L"target"));
    }
}

TEST_F(ReadPayload, CountOfZeroChangesNothing) {
    open(build_payload_of(small_records()));
    char guard[4] = {'#', '#', '#', '#'};
    read_payload(guard, 0);  // before the first decoder call
    EXPECT_EQ(0u, launcher_state.decoder_input.pos);
    EXPECT_EQ(0u, launcher_state.decoder_output.size);
    EXPECT_EQ(0u, launcher_state.decoder_output.pos);
    EXPECT_EQ(std::string(4, '#'), std::string(guard, 4));

    read_payload(guard, 2);
    ZSTD_inBuffer input = launcher_state.decoder_input;
    ZSTD_outBuffer output = launcher_state.decoder_output;
    guard[2] = '#';
    read_payload(guard + 2, 0);  // with decoded bytes waiting
    EXPECT_EQ(input.pos, launcher_state.decoder_input.pos);
    EXPECT_EQ(output.size, launcher_state.decoder_output.size);
    EXPECT_EQ(output.pos, launcher_state.decoder_output.pos);
    EXPECT_EQ('#', guard[2]);
}

TEST_F(ReadPayload, FirstReadCallsTheDecoder) {
    std::string list = build_entry_list(small_records());
    std::string frame = compress_frame(list);
    open(build_payload(frame));
    char unit[2] = {};
    read_payload(unit, sizeof unit);
    EXPECT_EQ(list.substr(0, 2), std::string(unit, 2));
    // One call decoded the whole small frame into the buffer.
    EXPECT_EQ(frame.size(), launcher_state.decoder_input.pos);
    EXPECT_EQ(list.size(), launcher_state.decoder_output.size);
    EXPECT_EQ(2u, launcher_state.decoder_output.pos);
}

TEST_F(ReadPayload, JoinsAFieldSplitAcrossTwoDecoderOutputs) {
    // The second record starts behind the first one's name "m" (4 bytes), its size
    // (8 bytes) and data sized so that the field lands at field_offset.
    struct Case { const char* field; size_t offset_in_record; size_t field_bytes; size_t field_offset; };
    const Case cases[] = {
        {"name unit", 0, 2, DECODER_OUTPUT_BYTES - 1},
        {"size, one byte in the first output", 4, 8, DECODER_OUTPUT_BYTES - 1},
        {"size, half in each output", 4, 8, DECODER_OUTPUT_BYTES - 4},
        {"size, one byte in the second output", 4, 8, DECODER_OUTPUT_BYTES - 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        reset_payload_state();
        size_t first_data_bytes = c.field_offset - c.offset_in_record - 12;
        std::string list = build_entry_list({{L"m", pattern_bytes(first_data_bytes, 3)},
                                             {L"n", pattern_bytes(5000, 4)}});
        open(build_payload(compress_frame(list)));

        std::string head(c.field_offset, '\0');
        read_payload(head.data(), head.size());
        EXPECT_EQ(list.substr(0, c.field_offset), head);
        // The field begins in the first decoder output ...
        EXPECT_EQ(DECODER_OUTPUT_BYTES, launcher_state.decoder_output.size);
        EXPECT_EQ(c.field_offset, launcher_state.decoder_output.pos);

        std::string field(c.field_bytes, '\0');
        read_payload(field.data(), field.size());
        EXPECT_EQ(list.substr(c.field_offset, c.field_bytes), field);
        // ... and ends in the second.
        EXPECT_EQ(c.field_offset + c.field_bytes - DECODER_OUTPUT_BYTES,
                  launcher_state.decoder_output.pos);

        std::string rest(list.size() - c.field_offset - c.field_bytes, '\0');
        read_payload(rest.data(), rest.size());
        EXPECT_EQ(list.substr(c.field_offset + c.field_bytes), rest);
    }
}

TEST_F(ReadPayload, ServesARequestLargerThanTheBufferInOneCall) {
    std::string list = build_entry_list({{L"main.dll", pattern_bytes(200, 5)},
                                         {L"big.bin", pattern_bytes(3 * DECODER_OUTPUT_BYTES + 17, 6)},
                                         {L"tail.txt", "tail"}});
    open(build_payload(compress_frame(list)));
    std::string all(list.size(), '\0');
    read_payload(all.data(), all.size());
    EXPECT_EQ(list, all);
}

// The decoder consumes a block whole and then hands out what fits, so the call that takes
// in the last byte before a cut can fill the buffer and keep decoded bytes back. A first
// block of 1,000 bytes shifts the later blocks against the 131,072-byte buffer; the cut
// falls behind the third block. What was decoded before the cut is still delivered.
TEST_F(ReadPayloadDeathTest, CutFrameYieldsEveryByteDecodedBeforeTheCutThenEnds) {
    constexpr size_t FIRST_BLOCK_BYTES = 1000;
    std::string list = build_entry_list({{L"m", pattern_bytes(400000, 8)}});
    FrameOptions options;
    options.first_block_bytes = FIRST_BLOCK_BYTES;
    std::string frame = compress_frame(list, options);
    std::vector<size_t> ends = block_ends(frame);
    ASSERT_GE(ends.size(), 4u);
    open(build_payload(frame.substr(0, ends[2]), {false, 0, {}}));

    std::string head(2 * DECODER_OUTPUT_BYTES, '\0');
    read_payload(head.data(), head.size());
    EXPECT_EQ(list.substr(0, head.size()), head);
    ASSERT_EQ(launcher_state.decoder_input.size, launcher_state.decoder_input.pos);
    size_t decoded_before_cut = FIRST_BLOCK_BYTES + 2 * ZSTD_BLOCKSIZE_MAX;
    std::string pending(decoded_before_cut - head.size(), '\0');
    read_payload(pending.data(), pending.size());
    EXPECT_EQ(list.substr(head.size(), pending.size()), pending);

    char next = 0;
    EXPECT_EXIT(read_payload(&next, 1), testing::ExitedWithCode(2), "");
}

// Whatever the trailer holds, the decoder stops at the frame's end and never takes it in.
TEST_F(ReadPayload, TrailerValuesDoNotMatter) {
    struct Case { const char* label; Trailer trailer; };
    const Case cases[] = {
        {"as written by the packer", {}},
        {"all bits set", {true, 0xFFFFFFFF, UINT64_MAX}},
        {"a frame magic", {true, 0xFD2FB528, 0}},
        {"a skippable frame magic", {true, 0x184D2A50, 16}},
    };
    std::string list = build_entry_list(small_records());
    std::string frame = compress_frame(list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset_payload_state();
        open(build_payload(frame, c.trailer));
        std::string all(list.size(), '\0');
        read_payload(all.data(), all.size());
        EXPECT_EQ(list, all);
        EXPECT_EQ(frame.size(), launcher_state.decoder_input.pos);
        EXPECT_EQ(frame.size() + PAYLOAD_TRAILER_BYTES, launcher_state.decoder_input.size);
    }
}

TEST_F(ReadPayload, ReadsAFrameOfTheZstdCommandLineTool) {
    std::string list = fixture_file(L"cli_entry_list.bin");
    std::string payload = fixture_file(L"cli_payload.bin");
    ASSERT_GT(list.size(), DECODER_OUTPUT_BYTES);
    ASSERT_GT(payload.size(), PAYLOAD_HEADER_BYTES + 6 + PAYLOAD_TRAILER_BYTES);
    EXPECT_EQ(LAUNCHER_FRAME_START, payload.substr(PAYLOAD_HEADER_BYTES, 6));
    open(payload);
    std::string all(list.size(), '\0');
    read_payload(all.data(), all.size());
    EXPECT_EQ(list, all);
    EXPECT_EQ(payload.size() - PAYLOAD_HEADER_BYTES - PAYLOAD_TRAILER_BYTES,
              launcher_state.decoder_input.pos);
}

TEST_F(ReadPayload, DecodesAWindowOf2To27AndRefusesTheSameContentWith2To28) {
    std::string list = build_entry_list(small_records());
    std::string frame27 = compress_frame(list, {27, false, 3});
    std::string frame28 = compress_frame(list, {28, false, 3});
    EXPECT_EQ(LAUNCHER_FRAME_START, frame27.substr(0, 6));
    EXPECT_EQ('\x90', frame28[5]);  // window descriptor: 2^28

    open(build_payload(frame27));
    std::string all(list.size(), '\0');
    read_payload(all.data(), all.size());
    EXPECT_EQ(list, all);

    ScratchDirectory scratch;
    RunResult result = run_payload_probe(scratch, build_payload(frame28), scratch / L"target",
                                         L"parent");
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ(DECODE_LINE, result.standard_output);
    EXPECT_EQ("", result.standard_error);
}

TEST_F(ReadPayload, DecodesAFrameWithContentSizeAndChecksumAndRefusesAWrongChecksum) {
    std::string list = build_entry_list(small_records());
    std::string frame = compress_frame(list, {27, true, 3});
    unsigned char descriptor = static_cast<unsigned char>(frame[4]);
    EXPECT_NE(0, descriptor & 0x04);  // checksum flag
    EXPECT_NE(0, descriptor & 0xE0);  // a content size field (or single segment, which has one)

    open(build_payload(frame));
    std::string all(list.size(), '\0');
    read_payload(all.data(), all.size());
    EXPECT_EQ(list, all);

    ScratchDirectory scratch;
    RunResult result = run_payload_probe(scratch, build_payload(with_wrong_checksum(frame)),
                                         scratch / L"target", L"parent");
    EXPECT_EQ(2u, result.exit_status);
    EXPECT_EQ(DECODE_LINE, result.standard_output);
    EXPECT_EQ("", result.standard_error);
}

// A cut frame has no trailer behind it: the input ends where the frame was cut, so the
// reader must end once the decoded bytes are used up instead of waiting for more.
TEST_F(ReadPayload, DamagedStreamsPrintTheDecodeLineAndExitWithTwo) {
    std::vector<EntryRecord> records = {{L"main.dll", pattern_bytes(200000, 7)},
                                        {L"other.txt", "other"}};
    std::string frame = compress_frame(build_entry_list(records));
    const Trailer none = {false, 0, {}};
    struct Case { const char* label; std::string payload; };
    const Case cases[] = {
        {"list without terminator: the trailer is met",
         build_payload(compress_frame(build_entry_list(records, false)))},
        {"frame cut after its magic", build_payload(frame.substr(0, 4), none)},
        {"frame cut after its header", build_payload(frame.substr(0, 6), none)},
        {"frame cut in the middle", build_payload(frame.substr(0, frame.size() / 2), none)},
        {"frame without its last byte", build_payload(frame.substr(0, frame.size() - 1), none)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory scratch;
        RunResult result = run_payload_probe(scratch, c.payload, scratch / L"target", L"parent");
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ(DECODE_LINE, result.standard_output);
        EXPECT_EQ("", result.standard_error);
    }
}
