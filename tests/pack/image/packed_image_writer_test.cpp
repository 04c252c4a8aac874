// The payload section added to a stub: the packed image's structure, in memory and
// written to a file.
#include "pack/image/packed_image_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "pack/bundle/payload_writer.h"
#include "format/payload_descriptor_layout.h"
#include "tests/pack/support/pe_structure_check.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"

// Packs payloads into stubs and checks the result through the PE layout read back from it. The
// stubs are synthetic, or a real one where it is available. One group works on the image that
// pack_image returns in memory, the other on the file that write_packed_executable fills from a
// callback. The two meet in a byte-for-byte comparison, so what is proved about the image in
// memory also holds for the file.
static std::vector<unsigned char> small_payload(size_t content_bytes) {
    return payload_from_entry_list(entry_list_bytes({{u"main.dll", sample_bytes(content_bytes, 5)}}),
                                   payload_frame_parameters(3));
}

// Turns a refusal into its message; "(accepted)" stands for success, so a search for a refusal
// text fails if the stub is packed after all.
static std::string refusal(const std::vector<unsigned char>& stub) {
    try {
        pack_image(stub, small_payload(10));
    } catch (const PackError& error) {
        return error.what();
    }
    return "(accepted)";
}

// Reads the layouts of stub and image and compares them. The ASSERT lines leave only this
// function, so a caller goes on after a fatal failure here.
static void expect_well_packed(const std::vector<unsigned char>& stub, const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> image = pack_image(stub, payload);
    for (const std::string& problem : find_packed_image_problems(image))
        ADD_FAILURE() << problem;
    PeLayout before = read_pe_layout(stub.data(), stub.size());
    PeLayout after = read_pe_layout(image.data(), image.size());
    // Must come before sections.back() is taken as the added section: with an unchanged count, the
    // checks below would judge one of the stub's own sections.
    ASSERT_EQ(before.sections.size() + 1, after.sections.size());
    const PeSection& added = after.sections.back();
    EXPECT_EQ(SECTION_INITIALIZED_DATA_READ, added.characteristics);
    EXPECT_EQ(payload.size(), added.virtual_size);
    EXPECT_EQ(before.initialized_data_size + added.raw_size, after.initialized_data_size);
    EXPECT_EQ(payload, std::vector<unsigned char>(image.begin() + added.raw_offset,
                                                  image.begin() + added.raw_offset + payload.size()));
    // Behind the headers, only the descriptor's two numbers change.
    std::vector<unsigned char> body_before(stub.begin() + before.headers_size, stub.end());
    // Cut at the stub's length, so the added section stays out of the comparison and both bodies
    // have the same size.
    std::vector<unsigned char> body_after(image.begin() + before.headers_size,
                                          image.begin() + static_cast<std::ptrdiff_t>(stub.size()));
    size_t descriptor_bytes = 0;
    // The offset counts from the start of body_after, not of the image; the size of the searched
    // bytes means that no marker was found.
    size_t marker = find_descriptor_offset(body_after, &descriptor_bytes);
    ASSERT_NE(body_after.size(), marker);
    // The settings behind the two numbers stay zero: this pack chose none.
    std::fill(body_after.begin() + marker + PAYLOAD_DESCRIPTOR_RVA_OFFSET,
              body_after.begin() + marker + PAYLOAD_DESCRIPTOR_LENGTH_OFFSET + 8, 0);
    // Holds only if the stub's own two numbers were zero, because the packed ones have just been
    // overwritten with zeros.
    EXPECT_EQ(body_before, body_after);
}

TEST(PackImage, SyntheticStubGivesAWellFormedImage) {
    const size_t payload_sizes[] = {10, 5000, 200000};
    for (size_t size : payload_sizes) {
        SCOPED_TRACE(size);
        expect_well_packed(build_synthetic_pe({}), small_payload(size));
    }
}

TEST(PackImage, RealStubGivesAWellFormedImageThatStartsItsPayloadAtAPageBoundary) {
    auto stub_path = test_stub_path();
    if (!stub_path)
        GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB or the ZORBLE_PACK_TEST_STUB cache variable";
    std::vector<unsigned char> stub = read_file(*stub_path);
    std::vector<unsigned char> payload = small_payload(300000);
    expect_well_packed(stub, payload);
    // Packed a second time because expect_well_packed keeps its image to itself.
    std::vector<unsigned char> image = pack_image(stub, payload);
    PeLayout after = read_pe_layout(image.data(), image.size());
    EXPECT_EQ(0u, after.sections.back().raw_offset % 4096);
    // The finished image goes in as a stub: packing twice must be refused.
    EXPECT_NE(std::string::npos, refusal(image).find("already packed"));
}

// The streamed file's checksum is summed while the payload is written, in pieces that
// may split its words: odd pieces and an odd length must give the in-memory image's.
TEST(WritePackedExecutable, WritesTheSameBytesAsTheImageInMemory) {
    struct Case {
        size_t payload_bytes;
        size_t piece_bytes;
    };
    // With 999-byte pieces the second one starts at payload byte 999, in the middle of a 16-bit
    // word. 70001 bytes in pieces of 1000 leave a last piece of a single byte.
    for (Case c : {Case{70000, 1000}, Case{70001, 1000}, Case{70000, 999}, Case{70001, 1}}) {
        SCOPED_TRACE(std::to_string(c.payload_bytes) + " in pieces of " + std::to_string(c.piece_bytes));
        TempDir temp;
        std::vector<unsigned char> stub = build_synthetic_pe({});
        std::vector<unsigned char> payload = sample_bytes(c.payload_bytes, 7);  // bytes, not a frame
        write_packed_executable(plan_stub(stub), temp.path() / "out.exe", [&](const ByteSink& sink) {
            for (size_t at = 0; at < payload.size(); at += c.piece_bytes)
                sink(payload.data() + at, std::min(c.piece_bytes, payload.size() - at));
            // The callback reports how many bytes it handed to the sink.
            return static_cast<uint64_t>(payload.size());
        });
        std::vector<unsigned char> written = read_file(temp.path() / "out.exe");
        EXPECT_EQ(pack_image(stub, payload), written);
        PeLayout layout = read_pe_layout(written.data(), written.size());
        // The reference sum is a second opinion: an error shared by both ways of packing would
        // pass the comparison above.
        EXPECT_EQ(reference_pe_checksum(written, layout.checksum_offset()), layout.checksum);
    }
}

TEST(WritePackedExecutable, LeavesNoFileWhenThePayloadFails) {
    TempDir temp;
    // The lambda needs its written return type, since its body only throws and would otherwise be
    // deduced as void.
    EXPECT_THROW(write_packed_executable(plan_stub(build_synthetic_pe({})), temp.path() / "out.exe",
                                         [&](const ByteSink& sink) -> uint64_t {
                                             // Some bytes go out before the throw, so the failure
                                             // comes when writing is already under way.
                                             sink(reinterpret_cast<const unsigned char*>("ZBQ"), 3);
                                             throw PackError("the payload broke");
                                         }),
                 PackError);
    // The whole folder has to be empty, which also rules out a leftover under another name.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}
