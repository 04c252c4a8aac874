// The header checksum against the linker's own and across arbitrary piece boundaries.
#include "pack/image/pe_checksum.h"

#include <gtest/gtest.h>

#include "pack/image/pe_image.h"
#include "tests/pack/support/pe_structure_check.h"
#include "tests/pack/support/temp_dir.h"

// Checks pe_checksum against two independent results: the value stored in a real stub and a
// reference sum over sample bytes. The incremental PeChecksum must then agree with pe_checksum
// however the bytes are split.
TEST(PeChecksum, EqualsTheChecksumTheLinkerStoredInTheStub) {
    auto stub_path = test_stub_path();
    if (!stub_path)
        GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB or the ZORBLE_PACK_TEST_STUB cache variable";
    std::vector<unsigned char> stub = read_file(*stub_path);
    PeLayout layout = read_pe_layout(stub.data(), stub.size());
    ASSERT_NE(0u, layout.checksum) << "the linker fills the field in";
    // The stub still holds the stored value, so the sum must leave out the field at this offset.
    EXPECT_EQ(layout.checksum, pe_checksum(stub.data(), stub.size(), layout.checksum_offset()));
}

TEST(PeChecksum, GivesTheSameSumForAnySplitAndMatchesTheReference) {
    std::vector<unsigned char> image = sample_bytes(10001, 3);  // odd length on purpose
    const size_t checksum_offset = 0x40;
    // PeChecksum::add is told no field offset, so the field's four bytes must be zero for both
    // ways to agree.
    image[checksum_offset] = 0;
    image[checksum_offset + 1] = 0;
    image[checksum_offset + 2] = 0;
    image[checksum_offset + 3] = 0;
    uint32_t whole = pe_checksum(image.data(), image.size(), checksum_offset);
    EXPECT_EQ(reference_pe_checksum(image, checksum_offset), whole);
    // Of 10001 bytes, pieces of 4096 leave 1809 at the end and pieces of 7777 leave 2224; 1 and 3
    // split words.
    const size_t pieces[] = {1, 3, 4096, 7777};
    for (size_t piece : pieces) {
        SCOPED_TRACE(piece);
        PeChecksum checksum;
        for (size_t at = 0; at < image.size(); at += piece)
            checksum.add(image.data() + at, std::min(piece, image.size() - at));
        EXPECT_EQ(whole, checksum.finish(image.size()));
    }
}
