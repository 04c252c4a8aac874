// The launch settings in the packed image: nothing written when none are chosen, the spec,
// flags and payload id when they are, refused for a stub without room for them, and read
// back from the descriptor as the verifier of list, verify and extract reads them.
#include "pack/image/launch_settings.h"

#include <gtest/gtest.h>


#include "format/payload_descriptor_layout.h"
#include "format/spec_tokens.h"
#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "pack/image/packed_image_writer.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
// Works on images in memory: each test calls pack_image with the real stub and reads the
// descriptor back from the result. The descriptor's place is worked out once from the bare stub
// and used for every packed image, so the tests count on packing to leave it where it was.
class LaunchSettingsImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<fs::path> found = test_stub_path();
        if (!found)
            GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB";
        stub = read_file(*found);
        plan = plan_payload_section(stub);
        // A stub without room for settings is a failure, not a reason to skip. A failed ASSERT in
        // SetUp also keeps the test body from running.
        ASSERT_TRUE(plan.descriptor_has_settings);
        // Plain sample bytes are enough, as pack_image takes the payload as it is and these tests
        // don't unpack it.
        payload = sample_bytes(3000, 7);
    }
    // The pointer leads into the vector passed in, so it holds only as long as that image lives
    // and keeps its buffer.
    const unsigned char* descriptor(const std::vector<unsigned char>& image) const {
        return image.data() + plan.descriptor_offset;
    }
    std::optional<LaunchSettings> read_settings(const std::vector<unsigned char>& image) const {
        return settings_from_descriptor(descriptor(image));
    }
    // For images whose settings must be readable. An empty result is recorded as a failure and
    // replaced by default settings, so the caller can go on without touching an empty optional.
    LaunchSettings read_back(const std::vector<unsigned char>& image) const {
        std::optional<LaunchSettings> read = read_settings(image);
        EXPECT_TRUE(read);
        return read.value_or(LaunchSettings{});
    }
    std::vector<unsigned char> stub;
    std::vector<unsigned char> payload;
    PayloadSectionPlan plan{};
};
}  // namespace

TEST_F(LaunchSettingsImage, NoSettingsLeaveEverySettingsByteZero) {
    std::vector<unsigned char> image = pack_image(stub, payload);
    const unsigned char* settings = descriptor(image) + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET;
    // Everything from the flags to the end of the descriptor counts as settings, so a field added
    // at the end is covered too.
    size_t count = sizeof(PayloadDescriptor) - PAYLOAD_DESCRIPTOR_FLAGS_OFFSET;
    EXPECT_EQ(std::vector<unsigned char>(count, 0),
              std::vector<unsigned char>(settings, settings + count));
    LaunchSettings read = read_back(image);
    EXPECT_FALSE(read.chooses_anything());
    // The default target is not stored in the image. It is put in when the settings are read and
    // no spec is found.
    EXPECT_EQ(DEFAULT_TARGET_SPEC, effective_target_spec(read));
}

TEST_F(LaunchSettingsImage, FreshAndCacheSettingsAreWrittenAndReadBack) {
    // The tokens {PID} and {RANDOM} differ from run to run, so this spec means fresh mode, which
    // has no flag. The slash is given on purpose: it must come back as a backslash.
    LaunchSettings fresh = choose_launch_settings("{PROGRAM_DIR}/run_{PID}_{RANDOM}", false,
                                                  u"t.exe", u"0a1b2c3d");
    EXPECT_EQ(0u, fresh.flags);
    std::vector<unsigned char> image = pack_image(stub, payload, fresh);
    // A fresh target needs no payload id, so the field stays 0.
    EXPECT_EQ(0u, read_u64(descriptor(image) + PAYLOAD_DESCRIPTOR_ID_OFFSET));
    EXPECT_EQ(u'{', read_u16(descriptor(image) + PAYLOAD_DESCRIPTOR_SPEC_OFFSET));
    LaunchSettings read = read_back(image);
    EXPECT_EQ(u"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", read.target_spec);
    EXPECT_FALSE(read.cache_mode());

    // With cache mode and no spec, the target is built from the output's name without .exe and the
    // tag: Tool.exe and 0a1b2c3d give Tool-0a1b2c3d.
    LaunchSettings cache = choose_launch_settings(std::nullopt, true, u"Tool.exe", u"0a1b2c3d");
    image = pack_image(stub, payload, cache);
    read = read_back(image);
    EXPECT_EQ(LAUNCH_FLAG_CACHE_MODE, read.flags);
    EXPECT_EQ(u"{CACHE_DIR}\\zorble-onefile\\Tool-0a1b2c3d", read.target_spec);
    PayloadSectionPlan packed = plan;
    const unsigned char* section = image.data() + packed.raw_offset;
    // The id covers the payload's own length and not the padding of its section. Together with the
    // next line this also shows that the payload is stored unchanged at the start of the section.
    EXPECT_EQ(payload_digest(section, payload.size()), read.payload_id);
    EXPECT_EQ(payload_digest(payload.data(), payload.size()), read.payload_id);
    std::vector<unsigned char> other = payload;
    // One flipped bit must lead to another id, so that a changed payload is told from the one
    // already in the cache.
    other[100] ^= 1;
    EXPECT_NE(read.payload_id, read_back(pack_image(stub, other, cache)).payload_id);

    // A spec of its own without a per-run token is cache mode as well.
    EXPECT_EQ(LAUNCH_FLAG_CACHE_MODE, choose_launch_settings("{HOME}\\t", false, u"t.exe", u"0a1b2c3d").flags);
}

// The stub may carry a launch flag before the settings are written. Both must end up in the same
// field, so the settings have to be added to it and not put in its place.
TEST_F(LaunchSettingsImage, ALaunchFlagOfTheStubStaysBesideTheSettings) {
    StubImage planned = plan_stub(stub);
    add_descriptor_launch_flags(planned, LAUNCH_FLAG_PROGRAM_MODE, "start a program");
    stub = planned.bytes;
    std::vector<unsigned char> image = pack_image(
        stub, payload, choose_launch_settings("{HOME}\\t", false, u"t.exe", u"0a1b2c3d"));
    EXPECT_EQ(LAUNCH_FLAG_PROGRAM_MODE | LAUNCH_FLAG_CACHE_MODE,
              read_u32(descriptor(image) + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET));
    // With a {PID} in the spec the mode is fresh, so only the flag that was in the stub remains.
    image = pack_image(stub, payload, choose_launch_settings("{HOME}\\t_{PID}", false, u"t.exe", u"0a1b2c3d"));
    EXPECT_EQ(LAUNCH_FLAG_PROGRAM_MODE,
              read_u32(descriptor(image) + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET));
}

TEST_F(LaunchSettingsImage, ASpecWithoutItsEndIsReportedAsDamage) {
    std::vector<unsigned char> image = pack_image(
        stub, payload, choose_launch_settings("{TEMP}\\x_{PID}", false, u"t.exe", u"0a1b2c3d"));
    unsigned char* spec = image.data() + plan.descriptor_offset + PAYLOAD_DESCRIPTOR_SPEC_OFFSET;
    // Fills every unit the spec has room for, so there is no closing zero left. The reader must
    // stop at the capacity and report damage instead of running on into what follows.
    for (size_t unit = 0; unit < TARGET_SPEC_CAPACITY_UNITS; ++unit)
        write_u16(spec + 2 * unit, u'x');
    EXPECT_FALSE(read_settings(image));
}

TEST_F(LaunchSettingsImage, TheDigestIsXxh64OfThePayload) {
    // XXH64 of "abc" with seed 0, from xxHash's own tests.
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(0x44BC2CF5AD770999ull, payload_digest(abc, 3));
    // The same three bytes in two pieces, 1 and 2, must give the digest of the whole, as the
    // result may not depend on how the data is cut.
    PayloadDigest streamed;
    streamed.add(abc, 1);
    streamed.add(abc + 1, 2);
    EXPECT_EQ(0x44BC2CF5AD770999ull, streamed.value());
    EXPECT_EQ("44bc2cf5ad770999", payload_id_text(streamed.value()));
}

// A stub without room still packs when nothing is chosen. Both a cache mode and a fresh spec are
// refused, since the packed program could not carry out a choice that has nowhere to be stored.
TEST(LaunchSettingsOlderStub, ChoosingAnythingIsRefusedForAStubWithoutRoom) {
    std::vector<unsigned char> old_stub = build_synthetic_pe({});
    ASSERT_FALSE(plan_payload_section(old_stub).descriptor_has_settings);
    std::vector<unsigned char> payload = sample_bytes(100, 1);
    EXPECT_NO_THROW(pack_image(old_stub, payload));
    EXPECT_THROW(
        pack_image(old_stub, payload, choose_launch_settings(std::nullopt, true, u"t.exe", u"0a1b2c3d")),
        PackError);
    EXPECT_THROW(
        pack_image(old_stub, payload, choose_launch_settings("{TEMP}\\x_{PID}", false, u"t.exe", u"0a1b2c3d")),
        PackError);
}

TEST_F(LaunchSettingsImage, TheUnpackedSizeIsWrittenWithoutAnyChoice) {
    LaunchSettings settings;
    // The size is stored in KiB, rounded up: 5000 bytes are 4.88 KiB, so 5 is written and 5 * 1024
    // = 5120 is read back, not 5000. It is a fact about the bundle and not a choice, so the flags
    // stay 0.
    settings.unpacked_bytes = 5000;
    EXPECT_FALSE(settings.chooses_anything());
    std::vector<unsigned char> image = pack_image(stub, payload, settings);
    EXPECT_EQ(5u, read_u32(descriptor(image) + PAYLOAD_DESCRIPTOR_UNPACKED_KIB_OFFSET));
    EXPECT_EQ(0u, read_u32(descriptor(image) + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET));
    LaunchSettings read = read_back(image);
    EXPECT_EQ(5u * 1024, read.unpacked_bytes);
    EXPECT_TRUE(read.shows_progress());
    settings.flags = progress_option_flag("never");
    read = read_back(pack_image(stub, payload, settings));
    EXPECT_EQ(LAUNCH_FLAG_PROGRESS_NEVER, read.flags);
    EXPECT_FALSE(read.shows_progress());
}

TEST(LaunchSettingsProgress, OptionValuesAndTheSizeInKibRoundedUpAndBounded) {
    EXPECT_EQ(0u, progress_option_flag("auto"));
    EXPECT_EQ(LAUNCH_FLAG_PROGRESS_NEVER, progress_option_flag("never"));
    EXPECT_THROW(progress_option_flag("Never"), PackError);
    EXPECT_THROW(progress_option_flag(""), PackError);
    struct Case {
        uint64_t bytes;
        uint32_t kib;
    };
    // The values around 1024 show the rounding up. 0xFFFFFFFE KiB is the largest size still
    // written as it is, and one byte more gives the maximum. 2^50 bytes are 2^40 KiB, whose low 32
    // bits are 0, so cutting the number instead of bounding it would write 0.
    const Case cases[] = {{0, 0},
                          {1, 1},
                          {1024, 1},
                          {1025, 2},
                          {uint64_t{0xFFFFFFFE} * 1024, 0xFFFFFFFE},
                          {uint64_t{0xFFFFFFFE} * 1024 + 1, UNPACKED_KIB_MAX},
                          {uint64_t{1} << 50, UNPACKED_KIB_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.kib, unpacked_kib_field(c.bytes));
    }
}

// Unlike a choice, the size may be left out when the stub has no place for it, so packing must not
// throw.
TEST(LaunchSettingsOlderStub, TheUnpackedSizeAloneStillPacksAStubWithoutRoom) {
    std::vector<unsigned char> old_stub = build_synthetic_pe({});
    LaunchSettings settings;
    settings.unpacked_bytes = 4096;
    EXPECT_NO_THROW(pack_image(old_stub, sample_bytes(100, 1), settings));
}

TEST(ProgramTag, TellsProgramsOfOneOutputNameApartAndIsStable) {
    std::u16string tag = program_tag(u"bin\\initdb.exe", "PostgreSQL Global Development Group",
                                     "PostgreSQL");
    // Eight lower-case hex digits, the same form as the 0a1b2c3d in the tests above. The length is
    // asserted first because the loop below would pass on an empty tag.
    ASSERT_EQ(8u, tag.size());
    for (char16_t unit : tag)
        EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'));
    EXPECT_EQ(tag, program_tag(u"bin\\initdb.exe", "PostgreSQL Global Development Group",
                               "PostgreSQL"));
    // The first three change one input each, two of them to an empty text, so every input is shown
    // to count.
    const std::u16string others[] = {
        program_tag(u"exiftool.exe", "PostgreSQL Global Development Group", "PostgreSQL"),
        program_tag(u"bin\\initdb.exe", "", "PostgreSQL"),
        program_tag(u"bin\\initdb.exe", "PostgreSQL Global Development Group", ""),
        // The end of each text counts: moving a letter from one to the next is another tag.
        program_tag(u"bin\\initdb.exe", "PostgreSQL Global Development GroupP", "ostgreSQL"),
    };
    for (const std::u16string& other : others)
        EXPECT_NE(tag, other);
}
