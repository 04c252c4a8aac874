// The tokens of the target-directory spec language, in one table that the launcher's
// expansion and sweep and the packer's checks all read, and the default specs built of them.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SpecToken {
    temp,
    home,
    cache_dir,
    program,
    program_dir,
    program_base,
    process_id,
    time_us,
    time,
    random
};

// What a per-run token's text can be, as the sweep tells another run's directory by it:
// minimum_units to maximum_units of decimal digits, or, with letters, of the base64url
// alphabet. All zero for a token whose text is the same in every run.
struct SweepWidth {
    uint8_t minimum_units;
    uint8_t maximum_units;
    bool letters;
};

struct SpecTokenRule {
    SpecToken token;
    const char16_t* name;  // upper case; a spec may write it in any ASCII case
    bool per_run;          // differs from run to run: a directory of its own per run
    bool allowed_first;    // expands to a full path, so it can only begin a spec
    SweepWidth sweep_width;
};

// The order is the one the packer's messages list them in.
constexpr SpecTokenRule SPEC_TOKENS[] = {
    {SpecToken::temp, u"TEMP", false, true, {0, 0, false}},
    {SpecToken::home, u"HOME", false, true, {0, 0, false}},
    {SpecToken::cache_dir, u"CACHE_DIR", false, true, {0, 0, false}},
    {SpecToken::program, u"PROGRAM", false, true, {0, 0, false}},
    {SpecToken::program_dir, u"PROGRAM_DIR", false, true, {0, 0, false}},
    {SpecToken::program_base, u"PROGRAM_BASE", false, true, {0, 0, false}},
    {SpecToken::process_id, u"PID", true, false, {1, 10, false}},  // a 32-bit id in decimal
    {SpecToken::time_us, u"TIME_US", true, false, {6, 6, false}},
    {SpecToken::time, u"TIME", true, false, {1, 20, false}},  // a signed 64-bit count
    {SpecToken::random, u"RANDOM", true, false, {11, 11, true}},
};

// The rule of the token whose name is the length units at name, ignoring ASCII case; null
// for any other name. Unit is the caller's UTF-16 type (wchar_t on Windows, char16_t).
template <typename Unit>
constexpr const SpecTokenRule* find_spec_token(const Unit* name, size_t length) {
    for (const SpecTokenRule& rule : SPEC_TOKENS) {
        size_t at = 0;
        for (; at < length && rule.name[at] != u'\0'; ++at) {
            uint32_t unit = static_cast<uint32_t>(name[at]);
            uint32_t upper = (unit >= u'a' && unit <= u'z') ? unit - 0x20 : unit;
            if (upper != rule.name[at])
                break;
        }
        if (at == length && rule.name[at] == u'\0')
            return &rule;
    }
    return nullptr;
}

// The spec of a launcher whose descriptor names none: a fresh directory per run in %TEMP%.
constexpr char16_t DEFAULT_TARGET_SPEC[] = u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// The folder of the caches in the user's local application data: a launcher that the
// packer marked for cache mode without a spec uses it as it is, and --cache without
// --target-dir names a folder below it after the output file.
constexpr char16_t DEFAULT_CACHE_FOLDER_SPEC[] = u"{CACHE_DIR}\\zorble-onefile";
