// The packer's own readers on payloads of several frames: list, extract and verify read
// them as one entry list, and find damage in any frame or a cut at a frame's end.
#include "pack/bundle/frame_series.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>

#include "format/payload_format.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/payload_writer.h"
#include "pack/image/packed_image_writer.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;
// The entry list is 6,760 bytes: 6,656 of content, 102 of names, name ends and sizes, and a 2-byte
// terminator. That makes six frames of 1,000 and one of 760, the 7 frames verify has to report.
constexpr size_t FRAME_BYTES = 1000;

std::vector<MemoryEntry> bundle() {
    return {{u"main.dll", run_code_dll_bytes(2560, 1)},
            {u"empty.bin", {}},
            {u"data\\sub\\values.bin", sample_bytes(4096, 2)}};
}

Bytes frames_payload() {
    FrameParameters parameters = payload_frame_parameters(3);
    // The checksum is what lets verify find a changed byte at a frame's end, and what its report
    // of a verified content checksum rests on.
    parameters.checksum_flag = true;
    return payload_in_frames(entry_list_bytes(bundle()), parameters, FRAME_BYTES);
}

}  // namespace

TEST(FrameSeriesReaders, ListExtractAndVerifyReadEveryFrame) {
    TempDir temp;
    fs::path exe = temp.path() / "frames.exe";
    write_file(exe, pack_image(build_synthetic_pe({}), frames_payload()));
    ToolRun verify = run_tool(temp.path(), "verify " + exe.string());
    EXPECT_EQ(0, verify.status) << verify.err;
    EXPECT_EQ(exe.string() + ": sound, 3 entries, 6656 bytes; 7 frames; content checksum verified; "
              "main module: DLL (run_code); fresh mode\n",
              verify.out);
    ToolRun extract = run_tool(temp.path(),
                               "extract " + exe.string() + " " + (temp.path() / "out").string());
    EXPECT_EQ(0, extract.status) << extract.err;
    // bundle() builds the entries anew, so its generators must give the same bytes on each call.
    // Narrowing a name unit by unit loses nothing because these names are plain ASCII.
    for (const MemoryEntry& entry : bundle()) {
        std::string name(entry.name.begin(), entry.name.end());
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_EQ(entry.bytes, read_file(temp.path() / "out" / name)) << name;
    }
    ToolRun list = run_tool(temp.path(), "list " + exe.string());
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_NE(std::string::npos, list.out.find("3 entries, 6656 bytes")) << list.out;
}

TEST(FrameSeriesReaders, VerifyFindsDamageInAnyFrameAndACutAtAFramesEnd) {
    Bytes payload = frames_payload();
    std::vector<size_t> ends;
    // Walks the payload from the end of its header to the start of its trailer. ends[k] is the
    // offset just past frame k, which the loop below uses both to damage a frame and to cut after
    // it.
    for (size_t start = PAYLOAD_HEADER_BYTES; start < payload.size() - PAYLOAD_TRAILER_BYTES;) {
        size_t size = ZSTD_findFrameCompressedSize(payload.data() + start, payload.size() - start);
        ASSERT_FALSE(ZSTD_isError(size));
        start += size;
        ends.push_back(start);
    }
    ASSERT_GE(ends.size(), 6u);
    TempDir temp;
    fs::path exe = temp.path() / "damaged.exe";
    for (size_t k = 0; k < ends.size(); ++k) {
        SCOPED_TRACE(k);
        // Starts from the sound payload each time, so exactly one frame is damaged. Only its
        // stored checksum changes and its data still decodes, which is why the message is the same
        // for each k.
        Bytes damaged = payload;
        damaged[ends[k] - 1] ^= 0xFF;  // the frame's checksum
        write_file(exe, pack_image(build_synthetic_pe({}), damaged));
        ToolRun verify = run_tool(temp.path(), "verify " + exe.string());
        EXPECT_EQ(1, verify.status);
        EXPECT_EQ("zorble-pack: the payload is damaged: Restored data doesn't match checksum\n",
                  verify.err);
        // A cut after the last frame would give the whole payload back, which is sound.
        if (k + 1 == ends.size())
            continue;
        // The frames up to k get a new header and trailer, so the entry list alone is short. For k
        // = 0 the 1,000 decoded bytes end inside main.dll: 26 bytes of record and 974 of its
        // 2,560.
        Bytes cut = payload_around_frame(
            Bytes(payload.begin() + PAYLOAD_HEADER_BYTES, payload.begin() + ends[k]));
        write_file(exe, pack_image(build_synthetic_pe({}), cut));
        verify = run_tool(temp.path(), "verify " + exe.string());
        EXPECT_EQ(1, verify.status);
        EXPECT_EQ(
            "zorble-pack: the payload is damaged: its frame ends before its entry list does\n",
            verify.err);
    }
}
