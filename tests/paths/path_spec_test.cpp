// Path spec expansion: literal text and braces, the ten tokens, the cached generated
// tokens, the random token and time formulas, and which overflows fail and which abort.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "file_tree.h"
#include "base/launcher_state.h"
#include "paths/environment.h"
#include "paths/path_spec.h"

namespace {
// Expands path specs into guarded buffers and checks the return value, the text and the bounds
// together. expand runs expand_path_spec and expect_expansion judges the result, also for
// failures, which must leave the text expanded so far with its NUL. Token values come from
// process-wide state such as environment variables, argv[0] and the shell's folders, so the tests
// fix that state with scoped objects before expanding, or ask the system for the expected value.
// Overflow shows in two ways: by return value for literal text and {TEMP}, and by the exit status
// of a child process for other token text.
constexpr wchar_t GUARD = L'#';
constexpr size_t GUARD_UNITS = 8;
// Roomy for the ordinary cases, yet shorter than the 5,000-unit names used below, which shows that
// an unfinished name takes no room in the output.
constexpr size_t WIDE_CAPACITY = 4096;
// A character's position is its 6-bit value, which decode_token relies on, so the order matters as
// well as the set.
constexpr wchar_t ALPHABET[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A temporary directory of the usual Windows shape; GetTempPathW does not ask whether it
// exists.
constexpr wchar_t USUAL_TEMP[] = L"C:\\Users\\u\\AppData\\Local\\Temp\\";
constexpr wchar_t USUAL_TEMP_TRIMMED[] = L"C:\\Users\\u\\AppData\\Local\\Temp";
const auto ABNORMAL_END = testing::ExitedWithCode(static_cast<int>(0xC0000409));

std::wstring wide(const char* ascii) {
    return widen(ascii);
}

struct Expansion {
    bool expanded = false;
    std::wstring text;
    bool terminated_within_capacity = false;
    bool guard_intact = false;
};

// Expands into a buffer of capacity units followed by guard units.
Expansion expand(const wchar_t* spec, size_t capacity = WIDE_CAPACITY) {
    std::vector<wchar_t> buffer(capacity + GUARD_UNITS, GUARD);
    Expansion result;
    result.expanded = expand_path_spec(buffer.data(), spec, capacity);
    // The NUL is looked for within capacity before the buffer is read as a string; without one,
    // text stays empty and the read cannot run off the end.
    result.terminated_within_capacity = wmemchr(buffer.data(), L'\0', capacity) != nullptr;
    if (result.terminated_within_capacity)
        result.text = buffer.data();
    result.guard_intact = true;
    for (size_t i = capacity; i < buffer.size(); ++i)
        result.guard_intact = result.guard_intact && buffer[i] == GUARD;
    return result;
}

void expect_expansion(bool expanded, const std::wstring& text, const Expansion& result) {
    EXPECT_EQ(expanded, result.expanded);
    EXPECT_TRUE(result.terminated_within_capacity);
    EXPECT_EQ(text, result.text);
    EXPECT_TRUE(result.guard_intact);
}

std::wstring without_trailing_backslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::wstring system_temp_path() {
    wchar_t path[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

std::wstring shell_folder(int folder_id) {
    wchar_t path[MAX_PATH] = {};
    // Anything but S_OK counts as no folder, including S_FALSE, with which the shell reports a
    // folder that does not exist; what it may have written to path is then ignored.
    if (SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return L"<no folder>";
    return path;
}

std::wstring environment_text(const char* name) {
    wchar_t* value = get_environment_value(name);
    // Copied before the free, since the caller owns what get_environment_value returns. An empty
    // variable reads as <unset> too, and free accepts the null.
    std::wstring text = value != nullptr ? value : L"<unset>";
    free(value);
    return text;
}

int64_t system_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. The count is in 100-nanosecond steps.
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime);
}

bool is_random_token(const std::wstring& text) {
    if (text.size() != RANDOM_TOKEN_UNITS)
        return false;
    for (wchar_t unit : text) {
        // wcschr finds the terminating NUL of ALPHABET too, so a NUL unit has to be refused
        // separately.
        if (unit == L'\0' || wcschr(ALPHABET, unit) == nullptr)
            return false;
    }
    return true;
}

bool is_decimal(const std::wstring& text) {
    if (text.empty())
        return false;
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9')
            return false;
    }
    return true;
}

// The eight bytes that eleven base64url characters carry (the last two bits must be 0).
std::vector<unsigned> decode_token(const std::wstring& token) {
    // Ten characters carry 60 bits; of the eleventh only the high four belong to a byte.
    uint64_t bits = 0;
    // Ten groups of 6 bits and the upper 4 of the eleventh make 64. The characters must come from
    // ALPHABET, or wcschr gives null and the subtraction has no meaning.
    for (size_t i = 0; i < RANDOM_TOKEN_UNITS; ++i) {
        uint64_t group = static_cast<uint64_t>(wcschr(ALPHABET, token[i]) - ALPHABET);
        if (i + 1 < RANDOM_TOKEN_UNITS) {
            bits = (bits << 6) | group;
        } else {
            EXPECT_EQ(0u, group & 3u) << "two zero bits at the end";
            bits = (bits << 4) | (group >> 2);
        }
    }
    std::vector<unsigned> bytes;
    // The highest byte comes first. In a token that starts with IQ the two values are 8 and 16, in
    // bits 001000 010000, and the first eight of these are 0x21.
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned>((bits >> shift) & 0xFF));
    return bytes;
}

std::wstring random_token_for(uint32_t seed) {
    wchar_t token[RANDOM_TOKEN_UNITS + GUARD_UNITS];
    wmemset(token, GUARD, RANDOM_TOKEN_UNITS + GUARD_UNITS);
    make_random_token(token, seed);
    EXPECT_EQ(GUARD, token[RANDOM_TOKEN_UNITS + 1]);  // eleven units and the NUL
    return token;
}

// Puts a vector of one argument (or none: nullptr) where the run-time library keeps
// argv, and the real one back at the end of the scope.
class ScopedArgumentZero {
public:
    explicit ScopedArgumentZero(const wchar_t* argument0) : saved_(__wargv) {
        // The pointer is stored, not the text, so argument0 must outlive the object. The cast is
        // there because __wargv is not const.
        fake_[0] = const_cast<wchar_t*>(argument0);
        fake_[1] = nullptr;
        __wargv = fake_;
    }
    ~ScopedArgumentZero() { __wargv = saved_; }
    // __wargv points into this object's own array; a copy would restore it a second time.
    ScopedArgumentZero(const ScopedArgumentZero&) = delete;
    ScopedArgumentZero& operator=(const ScopedArgumentZero&) = delete;

private:
    wchar_t** saved_;
    wchar_t* fake_[2];
};

// The generated tokens' variables removed for the scope, and put back afterwards.
struct FreshTokenVariables {
    // Expansion stores what it generates in these variables, so without the removal a value from
    // an earlier test would be used again.
    ScopedVariable random{wide(RANDOM_VARIABLE).c_str(), nullptr};
    ScopedVariable time_us{wide(TIME_US_VARIABLE).c_str(), nullptr};
    ScopedVariable start{wide(START_VARIABLE).c_str(), nullptr};
};
}  // namespace

TEST(ExpandPathSpec, LiteralTextFitsUpToTheLastUnit) {
    struct Case { const wchar_t* spec; size_t capacity; bool expanded; const wchar_t* text; };
    // abc needs 4 units with its NUL. At 3 the text is cut to ab to keep the NUL inside the
    // capacity.
    const Case cases[] = {
        {L"", 1, true, L""},
        {L"", 4, true, L""},
        {L"abc", 4, true, L"abc"},
        {L"abc", 3, false, L"ab"},  // the part expanded before the failure
        {L"abc", 1, false, L""},
        {L"C:\\a\\b", 7, true, L"C:\\a\\b"},  // a backslash is literal text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.spec << "' at capacity " << c.capacity);
        expect_expansion(c.expanded, c.text, expand(c.spec, c.capacity));
    }
}

TEST(ExpandPathSpec, BracesAndTokenNames) {
    ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), L"1234");
    ScopedVariable tmp(L"TMP", USUAL_TEMP);
    const std::wstring temp = USUAL_TEMP_TRIMMED;
    struct Case { const wchar_t* spec; bool expanded; std::wstring text; };
    // Text after a failure is not reached, so a{NOPE}b leaves a. In {{PID}} the second brace
    // restarts the name, PID gives 1234, and the closing brace that remains lies outside a token
    // and fails the expansion with 1234 in place.
    const Case cases[] = {
        {L"{TEMP}", true, temp},
        {L"{temp}", true, temp},
        {L"{Temp}", true, temp},
        {L"{TEMP}\\x", true, temp + L"\\x"},
        {L"{}", false, L""},
        {L"{NOPE}", false, L""},
        {L"a{NOPE}b", false, L"a"},
        {L"{ PID}", false, L""},   // no blanks are ignored in a name
        {L"{TIMEUS}", false, L""},
        {L"x{TEMP", true, L"x"},    // a token still open at the end is dropped
        {L"x{", true, L"x"},
        {L"{ab{PID}", true, L"1234"},  // a second '{' starts the name afresh
        {L"{x{TEMP}", true, temp},
        {L"{PID}-{pid}", true, L"1234-1234"},
        // A '}' outside a token is no part of the language: the expansion fails.
        {L"}", false, L""},
        {L"a}b", false, L"a"},
        {L"{{PID}}", false, L"1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.spec << "'");
        expect_expansion(c.expanded, c.text, expand(c.spec));
    }
}

TEST(ExpandPathSpec, NamesPastTheNameBufferMatchNoToken) {
    ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), L"1234");
    const std::wstring longest(TOKEN_NAME_CAPACITY - 1, L'x');  // what the buffer holds
    struct Case { std::wstring spec; bool expanded; const wchar_t* text; };
    // A long name may not be cut and then matched: PID followed by 5,000 x is no {PID}. The same
    // length does no harm where a new brace or the end of the spec drops the name.
    const Case cases[] = {
        {L"{" + longest + L"}", false, L""},
        {L"{" + longest + L"x}", false, L""},
        {L"{PID" + std::wstring(5000, L'x') + L"}", false, L""},
        {L"a{" + std::wstring(5000, L'x') + L"{PID}", true, L"a1234"},  // starts afresh
        {L"a{" + std::wstring(5000, L'x'), true, L"a"},  // dropped at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spec.size() << " units of spec");
        expect_expansion(c.expanded, c.text, expand(c.spec.c_str()));
    }
}

TEST(ExpandPathSpec, ProgramTokensFollowArgumentZero) {
    struct Case { const wchar_t* argument0; const wchar_t* spec; const wchar_t* text; };
    const Case cases[] = {
        {L"C:\\Apps\\Tool.EXE", L"{PROGRAM}", L"C:\\Apps\\Tool.EXE"},
        {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_BASE}", L"C:\\Apps\\Tool"},
        {L"C:\\Apps\\Tool.EXE", L"{program_base}.log", L"C:\\Apps\\Tool.log"},
        {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_DIR}", L"C:\\Apps"},
        {L"tool", L"{PROGRAM_BASE}", L"tool"},
        {L"tool", L"{PROGRAM_DIR}", L"tool"},
        {L"tool", L"out\\{PROGRAM_DIR}", L"out\\tool"},  // only the token's own text is cut
        {L".exe", L"{PROGRAM_BASE}", L""},
        {L".exe", L"{PROGRAM_DIR}", L".exe"},
        {L"exe", L"{PROGRAM_BASE}", L"exe"},
        {L"tool.exe.txt", L"{PROGRAM_BASE}", L"tool.exe.txt"},
        {L"dir/sub/tool.exe", L"{PROGRAM_DIR}", L"dir/sub/tool.exe"},  // '/' does not cut
        {L"dir/sub/tool.exe", L"{PROGRAM_BASE}", L"dir/sub/tool"},
        {L"C:\\Apps\\", L"{PROGRAM_DIR}", L"C:\\Apps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "argv[0] '" << c.argument0 << "', " << c.spec);
        // Built anew in each pass, so the real argv is back before the next case.
        ScopedArgumentZero argument(c.argument0);
        expect_expansion(true, c.text, expand(c.spec));
    }
}

TEST(ExpandPathSpecDeathTest, MissingArgumentZeroTakesTheAbnormalEnd) {
    ScopedArgumentZero argument(nullptr);
    wchar_t output[64];
    // EXPECT_EXIT runs the statement in a child process, which on Windows starts this test from
    // the top, so the null argv[0] is in place there too.
    EXPECT_EXIT(expand_path_spec(output, L"{PROGRAM}", 64), ABNORMAL_END, "");
    EXPECT_EXIT(expand_path_spec(output, L"{PROGRAM_DIR}", 64), ABNORMAL_END, "");
}

TEST(ExpandPathSpec, TempLosesTrailingBackslashes) {
    struct Case { const wchar_t* tmp; const wchar_t* spec; const wchar_t* text; };
    const Case cases[] = {
        {L"C:\\", L"{TEMP}", L"C:"},
        {L"C:\\", L"{TEMP}\\x", L"C:\\x"},
        {USUAL_TEMP, L"{TEMP}", USUAL_TEMP_TRIMMED},
        {USUAL_TEMP, L"{TEMP}\\x", L"C:\\Users\\u\\AppData\\Local\\Temp\\x"},
        {USUAL_TEMP_TRIMMED, L"{TEMP}", USUAL_TEMP_TRIMMED},  // the system adds one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TMP '" << c.tmp << "', " << c.spec);
        ScopedVariable tmp(L"TMP", c.tmp);  // GetTempPathW reads TMP first
        // Confirms that the system took TMP and closed it with one backslash; if not, the expected
        // texts would not hold.
        ASSERT_EQ(without_trailing_backslashes(c.tmp) + L"\\", system_temp_path());
        expect_expansion(true, c.text, expand(c.spec));
    }
}

// A temporary path that does not fit fails the expansion, so the spec is reported,
// rather than a cut-off directory being used.
TEST(ExpandPathSpec, TempThatDoesNotFitFailsWithinTheCapacity) {
    ScopedVariable tmp(L"TMP", USUAL_TEMP);
    const size_t units = wcslen(USUAL_TEMP);  // as the system gives it, backslash included
    struct Case { const wchar_t* spec; size_t capacity; bool expanded; std::wstring text; };
    // The system's path must fit as it comes, before its backslash is cut. Here it is 30 units, so
    // 31 are needed; at 30 the expansion fails, although the trimmed 29 units and a NUL would fit.
    // After ab the limit moves up by 2.
    const Case cases[] = {
        {L"{TEMP}", units + 1, true, USUAL_TEMP_TRIMMED},
        {L"{TEMP}", units, false, L""},
        {L"{TEMP}", 1, false, L""},
        {L"ab{TEMP}", units + 3, true, std::wstring(L"ab") + USUAL_TEMP_TRIMMED},
        {L"ab{TEMP}", units + 2, false, L"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spec << " at capacity " << c.capacity);
        expect_expansion(c.expanded, c.text, expand(c.spec, c.capacity));
    }
}

TEST(ExpandPathSpec, PidPrefersTheParentVariable) {
    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    struct Case { const wchar_t* parent; std::wstring text; };
    const Case cases[] = {
        {L"1234", L"1234"},
        {L"0042", L"0042"},  // taken as it is
        {nullptr, own},
        {L"", own},  // an empty value counts as not set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parent " << (c.parent ? c.parent : L"unset"));
        ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), c.parent);
        expect_expansion(true, c.text, expand(L"{PID}"));
        // environment_text shows an empty variable as <unset>, so the null and the empty case
        // expect the same here.
        EXPECT_EQ(c.parent != nullptr && c.parent[0] != L'\0' ? c.parent : L"<unset>",
                  environment_text(PARENT_VARIABLE));  // {PID} never writes it
    }
}

TEST(ExpandPathSpecDeathTest, PidThatIsNotAllDigitsTakesTheAbnormalEnd) {
    wchar_t output[64];
    {
        ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), L"12a4");
        EXPECT_EXIT(expand_path_spec(output, L"{PID}", 64), ABNORMAL_END, "");
    }
    {
        // A minus sign is refused as well: the check is for digits, not for a readable number.
        ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), L"-12");
        EXPECT_EXIT(expand_path_spec(output, L"{PID}", 64), ABNORMAL_END, "");
    }
}

TEST(ExpandPathSpec, HomeAndCacheDirAreTheShellFoldersWithoutTrailingBackslash) {
    struct Case { const wchar_t* spec; int folder_id; const wchar_t* after; };
    const Case cases[] = {
        {L"{HOME}", CSIDL_PROFILE, L""},
        {L"{home}\\x", CSIDL_PROFILE, L"\\x"},
        {L"{CACHE_DIR}", CSIDL_LOCAL_APPDATA, L""},
        {L"{Cache_Dir}\\x", CSIDL_LOCAL_APPDATA, L"\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // The expected folder comes from the shell at run time, as it differs by user; trailing
        // backslashes are cut from it as the tokens do.
        std::wstring folder = without_trailing_backslashes(shell_folder(c.folder_id));
        ASSERT_FALSE(folder.empty());
        expect_expansion(true, folder + c.after, expand(c.spec));
    }
    // append_known_folder takes these numbers for the shell's folders, so they must equal those of
    // the Windows headers.
    EXPECT_EQ(CSIDL_PROFILE, CSIDL_PROFILE_FOLDER);
    EXPECT_EQ(CSIDL_LOCAL_APPDATA, CSIDL_LOCAL_APPDATA_FOLDER);
}

TEST(AppendKnownFolder, AppendsTheFolderAsTheShellGivesIt) {
    wchar_t output[WIDE_CAPACITY + GUARD_UNITS];
    wmemset(output, GUARD, WIDE_CAPACITY + GUARD_UNITS);
    // Text in front shows that the folder is appended; the capacity passed is that of the whole
    // buffer, not of the part still free.
    wcscpy(output, L"pre:");
    EXPECT_TRUE(append_known_folder(output, CSIDL_PROFILE_FOLDER, WIDE_CAPACITY));
    EXPECT_EQ(L"pre:" + shell_folder(CSIDL_PROFILE), std::wstring(output));
    EXPECT_EQ(GUARD, output[WIDE_CAPACITY]);
}

TEST(AppendKnownFolder, AFolderTheShellCannotGiveLeavesTheOutputUnchanged) {
    struct Case { const char* label; int folder_id; };
    const Case cases[] = {
        {"no such folder id", 0x00FF},
        // A folder that does not exist: Wine fails it, and still fills the path buffer.
        {"CD burning area", CSIDL_CDBURN_AREA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // If the shell did give this folder, the case would not test a failure.
        ASSERT_EQ(L"<no folder>", shell_folder(c.folder_id));
        wchar_t output[WIDE_CAPACITY] = L"pre:";
        EXPECT_FALSE(append_known_folder(output, c.folder_id, WIDE_CAPACITY));
        EXPECT_STREQ(L"pre:", output);
    }
}

TEST(MakeRandomToken, SeedOneGivesTheKnownToken) {
    EXPECT_EQ(L"IQHFT9HQGrI", random_token_for(1));
    EXPECT_EQ(L"IQHFT9HQGrI", random_token_for(0));  // a seed of 0 counts as 1
    const std::vector<unsigned> bytes = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    // The same token seen as bytes. They are the lowest bytes of the eight states in the next
    // test: 0x00042021 gives 0x21, 0x04080601 gives 0x01.
    EXPECT_EQ(bytes, decode_token(random_token_for(1)));
}

// Seeded with the state after step k, the generator must give the bytes of the steps
// after k: so each listed state is, in all 32 bits, one the sequence from seed 1 passes.
TEST(MakeRandomToken, EachListedStateContinuesTheSequenceOfSeedOne) {
    const uint32_t states[] = {0x00042021, 0x04080601, 0x9DCCA8C5, 0x1255994F,
                               0x8EF917D1, 0x2C6F5BD0, 0x25B2331A, 0x19F91CB2};
    const unsigned bytes[] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    // The bytes still to come move to the front: seeded with states[2], 0x9DCCA8C5, the first byte
    // must be bytes[3], 0x4F. Step 7 leaves one byte to compare; the last state has no listed
    // successor and is not used as a seed.
    for (size_t step = 1; step < 8; ++step) {
        SCOPED_TRACE(testing::Message() << "seed x" << step);
        std::vector<unsigned> decoded = decode_token(random_token_for(states[step - 1]));
        for (size_t later = step; later < 8; ++later)
            EXPECT_EQ(bytes[later], decoded[later - step]) << "byte " << later - step;
    }
}

TEST(MakeRandomToken, GivesElevenAlphabetCharactersForAnySeed) {
    const uint32_t seeds[] = {2, 12345, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::wstring token = random_token_for(seed);
        EXPECT_TRUE(is_random_token(token)) << narrow(token);
        decode_token(token);  // checks the two zero bits at the end
    }
}

TEST(FormatTimeUs, GivesTheMicrosecondsWithinTheSecondInSixDigits) {
    struct Case { int64_t intervals; const wchar_t* text; };
    // The input counts 100-nanosecond steps: divided by 10 and taken modulo 1,000,000,
    // 133497000001234567 gives 123456. Fractions are cut, so 9 gives 0, and 10000000, a full
    // second, starts again at 0. Leading zeros are kept.
    const Case cases[] = {
        {133497000001234567, L"123456"},
        {133497000000042170, L"004217"},
        {0, L"000000"},
        {9, L"000000"},  // under one microsecond
        {9999999, L"999999"},
        {10000000, L"000000"},
        {133497000009999999, L"999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.intervals);
        wchar_t text[16];
        wmemset(text, GUARD, 16);
        format_time_us(text, c.intervals);
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(GUARD, text[7]);
    }
}

TEST(ExpandPathSpec, GeneratedTokensAreStoredAndStableWithinTheProcess) {
    FreshTokenVariables fresh;
    // The readings before and after enclose the moment at which the expansion asks for the time.
    int64_t before = system_time();
    Expansion first = expand(L"{RANDOM}_{TIME_US}_{TIME}");
    int64_t after = system_time();
    ASSERT_TRUE(first.expanded);
    // The random part has 11 units, then come an underscore at 11, six digits at 12 to 17, another
    // underscore at 18 and the time from 19. Putting the pieces together again below checks both
    // underscores.
    const std::wstring random = first.text.substr(0, RANDOM_TOKEN_UNITS);
    const std::wstring time_us = first.text.substr(RANDOM_TOKEN_UNITS + 1, 6);
    const std::wstring time = first.text.substr(RANDOM_TOKEN_UNITS + 8);
    EXPECT_EQ(random + L"_" + time_us + L"_" + time, first.text);
    EXPECT_TRUE(is_random_token(random)) << narrow(random);
    ASSERT_TRUE(is_decimal(time_us) && time_us.size() == 6) << narrow(time_us);
    ASSERT_TRUE(is_decimal(time)) << narrow(time);

    // {TIME} is the clock's count itself; {TIME_US}, read just before it, is the
    // microsecond within the second of some moment between the first reading and it.
    int64_t count = _wcstoi64(time.c_str(), nullptr, 10);
    EXPECT_LE(before, count);
    EXPECT_GE(after, count);
    // The six digits start again with each second, so they cannot be compared as a range. The loop
    // tries the microseconds from before to count until one matches; the span is as short as the
    // expansion took.
    bool moment_found = false;
    for (int64_t micro = before / 10; micro <= count / 10 && !moment_found; ++micro)
        moment_found = micro % 1000000 == _wtoi(time_us.c_str());
    EXPECT_TRUE(moment_found) << narrow(time_us);

    EXPECT_EQ(random, environment_text(RANDOM_VARIABLE));
    EXPECT_EQ(time_us, environment_text(TIME_US_VARIABLE));
    EXPECT_EQ(time, environment_text(START_VARIABLE));
    // The clock has moved on since the first expansion, so the same text shows that the stored
    // values are used.
    expect_expansion(true, first.text, expand(L"{random}_{Time_Us}_{time}"));
}

TEST(ExpandPathSpec, CachedTokensAreTakenAsTheyAreAndMadeAfreshOnceRemoved) {
    FreshTokenVariables fresh;
    // None of these has the shape of a generated value, and unlike {PID} they are not checked.
    set_environment_value(RANDOM_VARIABLE, L"given");
    set_environment_value(TIME_US_VARIABLE, L"stale");
    set_environment_value(START_VARIABLE, L"also stale");
    expect_expansion(true, L"given_stale_also stale", expand(L"{RANDOM}_{TIME_US}_{TIME}"));

    unset_environment_value(RANDOM_VARIABLE);
    unset_environment_value(TIME_US_VARIABLE);
    unset_environment_value(START_VARIABLE);
    Expansion renewed = expand(L"{RANDOM}_{TIME_US}_{TIME}");
    ASSERT_TRUE(renewed.expanded);
    // The new values must be stored as well as returned.
    EXPECT_EQ(environment_text(RANDOM_VARIABLE) + L"_" + environment_text(TIME_US_VARIABLE) +
                  L"_" + environment_text(START_VARIABLE),
              renewed.text);
    EXPECT_TRUE(is_random_token(environment_text(RANDOM_VARIABLE)));
    EXPECT_EQ(6u, environment_text(TIME_US_VARIABLE).size());
    EXPECT_TRUE(is_decimal(environment_text(TIME_US_VARIABLE)));
    EXPECT_TRUE(is_decimal(environment_text(START_VARIABLE)));

    const std::wstring first_random = environment_text(RANDOM_VARIABLE);
    unset_environment_value(RANDOM_VARIABLE);
    Expansion again = expand(L"{RANDOM}");
    EXPECT_TRUE(is_random_token(again.text));
    EXPECT_NE(first_random, again.text);  // a new seed: equal with odds of 2^-32
}

TEST(ExpandPathSpec, LiteralTextThatOverflowsFailsAfterATokenThatFits) {
    ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), L"1234");
    struct Case { const wchar_t* spec; size_t capacity; bool expanded; const wchar_t* text; };
    // Literal text that does not fit is reported by the return value and leaves the part that
    // fits: {PID}xy needs 4 + 2 + 1 units and at 6 keeps 1234x.
    const Case cases[] = {
        {L"{PID}", 5, true, L"1234"},  // the token text fills the buffer to its last unit
        {L"{PID}x", 6, true, L"1234x"},
        {L"{PID}xy", 6, false, L"1234x"},
        {L"{PID}x", 5, false, L"1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spec << " at capacity " << c.capacity);
        expect_expansion(c.expanded, c.text, expand(c.spec, c.capacity));
    }
}

TEST(ExpandPathSpecDeathTest, TokenTextThatOverflowsTakesTheAbnormalEnd) {
    ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), L"1234");
    // This argv[0] has 16 units and so needs 17, while C:\Apps\Tool alone would fit in 16.
    ScopedArgumentZero argument(L"C:\\Apps\\Tool.EXE");
    FreshTokenVariables fresh;
    wchar_t output[WIDE_CAPACITY];
    // Four digits need 5 units with the NUL, and behind ab the total is 7. The 11 units of
    // {RANDOM} lack room for their NUL in the same way. Unlike literal text, these tokens are not
    // cut.
    EXPECT_EXIT(expand_path_spec(output, L"{PID}", 4), ABNORMAL_END, "");
    EXPECT_EXIT(expand_path_spec(output, L"ab{PID}", 6), ABNORMAL_END, "");
    EXPECT_EXIT(expand_path_spec(output, L"{RANDOM}", RANDOM_TOKEN_UNITS), ABNORMAL_END, "");
    EXPECT_EXIT(expand_path_spec(output, L"{HOME}", 3), ABNORMAL_END, "");
    // The whole argv[0] must fit before ".exe" is cut off.
    EXPECT_EXIT(expand_path_spec(output, L"{PROGRAM_BASE}", 16), ABNORMAL_END, "");
}

TEST(ExpandPackTimeSpec, ProgramTokensFollowTheOwnModulePathWhateverArgumentZeroSays) {
    wchar_t module[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, module, MAX_PATH));
    std::wstring own = module;
    std::wstring directory = own.substr(0, own.rfind(L'\\'));
    std::wstring base = own.substr(0, own.size() - 4);  // the test program ends in .exe
    struct Case {
        const wchar_t* spec;
        std::wstring text;
    };
    const Case cases[] = {
        {L"{PROGRAM}", own},
        {L"{PROGRAM_DIR}\\run_1", directory + L"\\run_1"},
        {L"{Program_Base}.x", base + L".x"},
    };
    // With the null entry expand_path_spec ends the process on {PROGRAM}; here the module path is
    // used and the entry makes no difference. The cast gives the list's elements one type.
    for (const wchar_t* argument0 :
         {L"tool", L"sub\\tool.exe", static_cast<const wchar_t*>(nullptr)}) {
        ScopedArgumentZero argument(argument0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "argv[0] " << (argument0 ? argument0 : L"(none)") << ", " << c.spec);
            wchar_t output[PATH_CAPACITY];
            EXPECT_TRUE(expand_pack_time_spec(output, c.spec, PATH_CAPACITY));
            EXPECT_EQ(c.text, output);
        }
    }
    // The other tokens are those of expand_path_spec.
    wchar_t pack_time[PATH_CAPACITY];
    wchar_t plain[PATH_CAPACITY];
    EXPECT_TRUE(expand_pack_time_spec(pack_time, L"{TEMP}\\{HOME}", PATH_CAPACITY));
    EXPECT_TRUE(expand_path_spec(plain, L"{TEMP}\\{HOME}", PATH_CAPACITY));
    EXPECT_STREQ(plain, pack_time);
    EXPECT_FALSE(expand_pack_time_spec(pack_time, L"{NOPE}", PATH_CAPACITY));
}

TEST(SpecTokenOf, NamesTheFourPerRunTokensIgnoringCase) {
    const struct {
        const wchar_t* name;
        SpecToken token;
    } per_run[] = {{L"pid", SpecToken::process_id},
                   {L"TIME_US", SpecToken::time_us},
                   {L"Time", SpecToken::time},
                   {L"RANDOM", SpecToken::random}};
    for (const auto& expected : per_run) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(expected.name)));
        const SpecTokenRule* rule = spec_token_of(expected.name);
        ASSERT_NE(nullptr, rule);
        EXPECT_EQ(expected.token, rule->token);
        EXPECT_TRUE(rule->per_run);
    }
    for (const wchar_t* other : {L"TEMP", L"PROGRAM_DIR", L"cache_dir"}) {
        const SpecTokenRule* rule = spec_token_of(other);
        ASSERT_NE(nullptr, rule) << testing::PrintToString(std::wstring(other));
        EXPECT_FALSE(rule->per_run) << testing::PrintToString(std::wstring(other));
    }
    // A name must match whole: a shorter one, a longer one, a trailing blank and the empty name
    // find nothing.
    for (const wchar_t* unknown : {L"TIMEX", L"TIM", L"PID ", L""})
        EXPECT_EQ(nullptr, spec_token_of(unknown)) << testing::PrintToString(std::wstring(unknown));
    // The default target holds three per-run tokens, which tell the folders of different runs
    // apart; the cache folder's spec holds none, so it does not change from run to run.
    EXPECT_STREQ(L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", default_target_spec());
    EXPECT_STREQ(L"{CACHE_DIR}\\zorble-onefile", default_cache_folder_spec());
}

// The sweep tells another run's directory by the widths in the token table: each per-run
// token's text as this launcher makes it must have one of them, or the sweep would miss
// the directories it leaves.
TEST(ExpandPathSpec, EachPerRunTokenGivesTextOfItsSweepWidth) {
    FreshTokenVariables fresh;
    ScopedVariable parent(wide(PARENT_VARIABLE).c_str(), nullptr);  // {PID}: this process's
    int per_run = 0;
    // Goes over the real table, so a per-run token added there is checked without a change to the
    // loop, though the count at the end must follow.
    for (const SpecTokenRule& rule : SPEC_TOKENS) {
        if (!rule.per_run)
            continue;
        ++per_run;
        std::u16string name = rule.name;
        std::wstring spec = L"{" + std::wstring(name.begin(), name.end()) + L"}";
        SCOPED_TRACE(testing::PrintToString(spec));
        Expansion result = expand(spec.c_str());
        ASSERT_TRUE(result.expanded);
        EXPECT_GE(result.text.size(), rule.sweep_width.minimum_units);
        EXPECT_LE(result.text.size(), rule.sweep_width.maximum_units);
        // letters permits the whole ALPHABET, digits and the two signs included; without it just
        // decimal digits pass.
        for (wchar_t unit : result.text) {
            bool digit = unit >= L'0' && unit <= L'9';
            bool letter = wcschr(ALPHABET, unit) != nullptr;
            EXPECT_TRUE(rule.sweep_width.letters ? letter : digit) << static_cast<int>(unit);
        }
    }
    // Fails when the number of per-run tokens changes, and keeps the loop from passing with
    // nothing checked.
    EXPECT_EQ(4, per_run);
}
