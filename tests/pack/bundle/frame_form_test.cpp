// The frames a default pack writes: one frame in the payload format's fixed form for a bundle
// of one frame's worth, several with their content sizes for a larger one, both decoded by
// the zstd command; and bytes that do not depend on how many threads compress them.
#include "pack/bundle/frame_series.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "format/payload_format.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/payload_writer.h"
#include "pack/files/app_tree.h"
#include "pack/image/payload_location.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;

// The payload's frames, found where the packer's own reader finds them, less the "ZBQ"
// header and the trailer.
Bytes frames_of(const fs::path& exe) {
    std::ifstream file(exe, std::ios::binary);
    PayloadLocation location = find_payload_section(file);
    Bytes payload(static_cast<size_t>(location.length));
    file.seekg(static_cast<std::streamoff>(location.file_offset));
    file.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    EXPECT_EQ(payload.size(), static_cast<size_t>(file.gcount()));
    return Bytes(payload.begin() + PAYLOAD_HEADER_BYTES, payload.end() - PAYLOAD_TRAILER_BYTES);
}

Bytes entry_list_of(const fs::path& app, const fs::path& main) {
    Bytes list;
    write_tree_entry_list(
        gather_app_tree(app, main),
        [&](const unsigned char* bytes, size_t count) { list.insert(list.end(), bytes, bytes + count); },
        nullptr);
    return list;
}

// What the zstd command makes of frames, written to a file of their own.
Bytes zstd_command_decodes(const fs::path& work, const Bytes& frames) {
    write_file(work / "frames.zst", frames);
    std::string command = "zstd -d -q -f --long=27 -o '" + (work / "decoded").string() + "' '" +
                          (work / "frames.zst").string() + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return fs::exists(work / "decoded") ? read_file(work / "decoded") : Bytes{};
}

struct FrameWalk {
    std::vector<unsigned long long> content_sizes;  // ZSTD_CONTENTSIZE_UNKNOWN where absent
    bool ends_exactly = false;
};

FrameWalk walk_frames(const Bytes& frames) {
    FrameWalk walk;
    size_t at = 0;
    while (at < frames.size()) {
        size_t size = ZSTD_findFrameCompressedSize(frames.data() + at, frames.size() - at);
        if (ZSTD_isError(size))
            return walk;
        walk.content_sizes.push_back(ZSTD_getFrameContentSize(frames.data() + at, size));
        at += size;
    }
    walk.ends_exactly = true;
    return walk;
}

class FrameForm : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<fs::path> found = test_stub_path();
        if (!found)
            GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB or the ZORBLE_PACK_TEST_STUB cache variable";
        stub = *found;
        app = temp.path() / "app";
        write_file(app / "main.dll", run_code_dll_bytes(4000, 1));
    }
    ToolRun pack(const fs::path& output, const std::string& options = "") const {
        return run_tool(temp.path(), "pack " + app.string() + " --main main.dll -o " + output.string() +
                                         " --stub " + stub.string() + " --quiet" + options);
    }
    TempDir temp;
    fs::path stub, app;
};
}  // namespace

TEST_F(FrameForm, ASmallBundleIsOneFrameInTheFixedFormThatTheZstdCommandDecodes) {
    write_file(app / "lib" / "data.bin", sample_bytes(300000, 2));
    write_text_file(app / "readme.txt", "hello\r\n");
    fs::path exe = temp.path() / "small.exe";
    ToolRun packed = pack(exe);
    ASSERT_EQ(0, packed.status) << packed.err;
    Bytes frames = frames_of(exe);
    ASSERT_GE(frames.size(), 6u);
    EXPECT_EQ(Bytes({0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88}), Bytes(frames.begin(), frames.begin() + 6));
    FrameWalk walk = walk_frames(frames);
    EXPECT_TRUE(walk.ends_exactly);
    EXPECT_EQ(std::vector<unsigned long long>{ZSTD_CONTENTSIZE_UNKNOWN}, walk.content_sizes);
    EXPECT_EQ(entry_list_of(app, "main.dll"), zstd_command_decodes(temp.path(), frames));
    ToolRun verify = run_tool(temp.path(), "verify " + exe.string());
    EXPECT_EQ(0, verify.status) << verify.err;
    EXPECT_NE(std::string::npos, verify.out.find("; one frame in the fixed form;")) << verify.out;
}

TEST_F(FrameForm, AHundredMebibyteBundleIsSeveralFramesThatTheZstdCommandDecodes) {
    write_file(app / "big.bin", sample_bytes(size_t{100} << 20, 3));
    fs::path exe = temp.path() / "big.exe";
    ToolRun packed = pack(exe, " --level 1");
    ASSERT_EQ(0, packed.status) << packed.err;
    Bytes list = entry_list_of(app, "main.dll");
    Bytes frames = frames_of(exe);
    FrameWalk walk = walk_frames(frames);
    EXPECT_TRUE(walk.ends_exactly);
    // 100 MiB and the records: two full frames and a shorter third.
    std::vector<unsigned long long> expected = {PAYLOAD_FRAME_CONTENT_BYTES, PAYLOAD_FRAME_CONTENT_BYTES,
                                                list.size() - 2 * PAYLOAD_FRAME_CONTENT_BYTES};
    EXPECT_EQ(expected, walk.content_sizes);
    EXPECT_TRUE(zstd_command_decodes(temp.path(), frames) == list) << "the zstd command decodes another list";
    ToolRun verify = run_tool(temp.path(), "verify " + exe.string());
    EXPECT_EQ(0, verify.status) << verify.err;
    EXPECT_NE(std::string::npos, verify.out.find("; 3 frames;")) << verify.out;
    fs::remove(exe);
}

// A corpus shaped like an application folder: a few thousand files, most small, some
// large, text-like and binary-like, more than one frame's worth at the default level. zstd
// cuts every frame into jobs by input size alone, so one thread and several give the same
// bytes.
TEST(FrameThreads, BytesDoNotDependOnTheNumberOfCompressionThreads) {
    TempDir temp;
    fs::path app = temp.path() / "app";
    write_file(app / "main.dll", run_code_dll_bytes(4000, 1));
    std::mt19937 random(31);
    size_t total = 0;
    for (int i = 0; total < (size_t{44} << 20); ++i) {
        size_t size = i % 400 == 0 ? (size_t{4} << 20) + random() % (size_t{2} << 20) : random() % 40000;
        Bytes bytes = sample_bytes(size, static_cast<unsigned>(i % 97));  // repeats across files
        if (i % 3 == 0) {
            for (size_t at = 0; at < bytes.size(); at += 7)
                bytes[at] = static_cast<unsigned char>(random());
        }
        write_file(app / ("dir" + std::to_string(i % 37)) / ("file" + std::to_string(i) + ".bin"), bytes);
        total += size;
    }
    std::vector<TreeFile> files = gather_app_tree(app, "main.dll");
    auto payload_with = [&](int threads) {
        FrameParameters parameters = payload_frame_parameters(DEFAULT_COMPRESSION_LEVEL);
        parameters.workers = threads;
        Bytes payload;
        write_tree_payload(files, parameters,
                           [&](const unsigned char* bytes, size_t count) { payload.insert(payload.end(), bytes, bytes + count); },
                           nullptr, PAYLOAD_FRAME_CONTENT_BYTES);
        return payload;
    };
    Bytes one = payload_with(1);
    FrameWalk walk = walk_frames(Bytes(one.begin() + PAYLOAD_HEADER_BYTES, one.end() - PAYLOAD_TRAILER_BYTES));
    EXPECT_TRUE(walk.ends_exactly);
    EXPECT_EQ(2u, walk.content_sizes.size());
    // Six: two frames in flight with five of zstd's workers each.
    EXPECT_TRUE(one == payload_with(6)) << "other bytes with six threads";
}
