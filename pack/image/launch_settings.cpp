// The launch settings: chosen from the options, patched into the descriptor, read back.
#include "pack/image/launch_settings.h"

#include <algorithm>
#include <cstdio>

#define XXH_STATIC_LINKING_ONLY  // the state's layout, so it lives in one allocation
#include <common/xxhash.h>

#include "format/payload_descriptor_layout.h"
#include "format/spec_tokens.h"
#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"
#include "pack/image/target_dir_rules.h"

// Carries a pack's launch choices from the options into the descriptor's bytes and back.
// choose_launch_settings leaves payload_id at 0, so in cache mode the caller has to set it from
// the digest before patch_launch_settings writes it. settings_from_descriptor reads the same
// fields at the same offsets. One seed serves the one-shot and the incremental digest, which must
// agree on the same bytes.
static constexpr uint64_t PAYLOAD_DIGEST_SEED = 0;

LaunchSettings choose_launch_settings(const std::optional<std::string>& target_dir, bool cache,
                                      const std::u16string& output_file_name,
                                      const std::u16string& program_tag) {
    LaunchSettings settings;
    if (!target_dir) {
        if (cache) {
            settings.target_spec = default_cache_spec(output_file_name, program_tag);
            settings.flags |= LAUNCH_FLAG_CACHE_MODE;
        }
        return settings;
    }
    std::optional<std::u16string> spec = utf16_from_utf8(*target_dir);
    if (!spec)
        throw PackError("--target-dir '" + *target_dir + "': not valid UTF-8");
    if (auto problem = find_target_spec_problem(*spec))
        throw PackError("--target-dir '" + *target_dir + "': " + *problem);
    // Decides the mode as well as the conflict below: a spec without a per-run token turns cache
    // mode on even when --cache was not given.
    bool per_run = has_per_run_token(*spec);
    if (cache && per_run)
        throw PackError("--target-dir '" + *target_dir + "': --cache can't take " +
                        spec_token_list(&SpecTokenRule::per_run, " or ") +
                        ", which give a new directory per run");
    settings.target_spec = normalised_target_spec(*spec);
    if (!per_run)
        settings.flags |= LAUNCH_FLAG_CACHE_MODE;
    return settings;
}

std::u16string program_tag(const std::u16string& main_entry_name, const std::string& company,
                           const std::string& product) {
    // A name with an unpaired surrogate has no UTF-8 form and is hashed as an empty one, so the
    // tag then rests on the other two texts.
    std::string named = utf8_from_utf16(main_entry_name).value_or("");
    // The NUL keeps the borders between the texts: without it "ab" and "c" would hash like "a" and
    // "bc".
    named.push_back('\0');
    for (const std::string* text : {&company, &product}) {
        named += *text;
        named.push_back('\0');
    }
    std::string digits = payload_id_text(XXH64(named.data(), named.size(), PAYLOAD_DIGEST_SEED));
    return std::u16string(digits.begin(), digits.begin() + 8);
}

void refuse_settings_for_stub(const PayloadSectionPlan& plan, const LaunchSettings& settings) {
    if (settings.chooses_anything() && !plan.descriptor_has_settings)
        throw PackError(
            "the stub was built before launch settings: its payload descriptor has no room for "
            "--target-dir or --cache; pack with a newer stub");
}

uint32_t progress_option_flag(const std::string& value) {
    if (value == "auto")
        return 0;
    if (value == "never")
        return LAUNCH_FLAG_PROGRESS_NEVER;
    throw PackError("--progress takes auto (a progress window or line while a slow start "
                    "unpacks) or never");
}

uint32_t unpacked_kib_field(uint64_t bytes) {
    // Rounds up without adding 1023 first, which could overflow for sizes near the 64-bit limit.
    // 1024 bytes give 1, 1025 give 2.
    uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    return kib < UNPACKED_KIB_MAX ? static_cast<uint32_t>(kib) : UNPACKED_KIB_MAX;
}

void patch_launch_settings(std::vector<unsigned char>& headers, const PayloadSectionPlan& plan,
                           const LaunchSettings& settings) {
    // Stands before the early return because the size is written even when nothing was chosen. A
    // size of 0 leaves the stub's field as it is.
    if (plan.descriptor_has_settings && settings.unpacked_bytes != 0)
        write_u32(headers.data() + plan.descriptor_offset + PAYLOAD_DESCRIPTOR_UNPACKED_KIB_OFFSET,
                  unpacked_kib_field(settings.unpacked_bytes));
    if (!settings.chooses_anything())
        return;
    // Has to precede the writes below, whose offsets exist only in the form with settings.
    refuse_settings_for_stub(plan, settings);
    if (settings.target_spec.size() > TARGET_SPEC_MAX_UNITS)
        throw PackError("the target-directory spec does not fit the payload descriptor");
    unsigned char* descriptor = headers.data() + plan.descriptor_offset;
    // Added to what the stub carries already: program mode is set on the stub before.
    unsigned char* flags = descriptor + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET;
    write_u32(flags, read_u32(flags) | settings.flags);
    write_u64(descriptor + PAYLOAD_DESCRIPTOR_ID_OFFSET, settings.payload_id);
    unsigned char* spec = descriptor + PAYLOAD_DESCRIPTOR_SPEC_OFFSET;
    // Clears the whole room first: the loop writes no terminator, and units left from an earlier,
    // longer spec would otherwise be read back as part of this one.
    std::fill(spec, spec + 2 * TARGET_SPEC_CAPACITY_UNITS, 0);
    for (size_t i = 0; i < settings.target_spec.size(); ++i)
        write_u16(spec + 2 * i, settings.target_spec[i]);
}

PayloadDigest::PayloadDigest() : state_(XXH64_createState()) {
    if (state_ == nullptr)
        throw PackError("out of memory");
    (void)XXH64_reset(static_cast<XXH64_state_t*>(state_), PAYLOAD_DIGEST_SEED);  // can't fail
}

PayloadDigest::~PayloadDigest() {
    (void)XXH64_freeState(static_cast<XXH64_state_t*>(state_));
}

void PayloadDigest::add(const unsigned char* bytes, size_t count) {
    (void)XXH64_update(static_cast<XXH64_state_t*>(state_), bytes, count);  // fails on null only
}

// Taking the digest leaves the state unchanged, so more bytes can be added afterwards.
uint64_t PayloadDigest::value() const {
    return XXH64_digest(static_cast<const XXH64_state_t*>(state_));
}

// Gives the same value as a PayloadDigest fed these bytes in order, however they are divided among
// the calls to add.
uint64_t payload_digest(const unsigned char* bytes, size_t count) {
    return XXH64(bytes, count, PAYLOAD_DIGEST_SEED);
}

std::optional<LaunchSettings> settings_from_descriptor(const unsigned char* descriptor) {
    LaunchSettings settings;
    settings.flags = read_u32(descriptor + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET);
    settings.payload_id = read_u64(descriptor + PAYLOAD_DESCRIPTOR_ID_OFFSET);
    // Widened before multiplying, as a 32-bit product would wrap from 4194304 KiB (4 GiB) on. The
    // result is the rounded size, not the exact one: 1025 bytes packed come back as 2048.
    settings.unpacked_bytes =
        uint64_t{read_u32(descriptor + PAYLOAD_DESCRIPTOR_UNPACKED_KIB_OFFSET)} * 1024;
    const unsigned char* spec = descriptor + PAYLOAD_DESCRIPTOR_SPEC_OFFSET;
    for (size_t i = 0;; ++i) {
        // Tested before the read, so a spec without a terminator never leads past its room into
        // the bytes behind it.
        if (i == TARGET_SPEC_CAPACITY_UNITS)
            return std::nullopt;
        char16_t unit = read_u16(spec + 2 * i);
        if (unit == 0)
            return settings;
        settings.target_spec += unit;
    }
}

std::u16string effective_target_spec(const LaunchSettings& settings) {
    return settings.target_spec.empty() ? std::u16string(DEFAULT_TARGET_SPEC)
                                        : settings.target_spec;
}

std::string payload_id_text(uint64_t id) {
    // Sixteen digits and the terminating NUL. The zero padding keeps the length fixed, which
    // program_tag relies on when it takes the first eight digits.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}
