// The names a spec's last component can produce, as the sweep matches them: literal text,
// the other tokens' text of this run, and one class of characters per per-run token.
#include "child/sweep_pattern.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/launcher_state.h"

namespace {
// Checks which directory names the last component of a spec accepts. build_sweep_pattern keeps its
// result internally, and matches_sweep_pattern and copy_sweep_prefix work on the latest one, so a
// build has to come before either. After a refused build the tests expect no match. Names for
// {PROGRAM_BASE} are derived from the running test program, so they hold whatever it is called, as
// long as its extension has three letters.
std::wstring own_base_name() {
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring path = module;
    std::wstring name = path.substr(path.rfind(L'\\') + 1);
    return name.substr(0, name.size() - 4);  // without .exe
}
}  // namespace

TEST(SweepPattern, MatchesExactlyTheNamesTheLastComponentCanProduce) {
    const std::wstring base = own_base_name();
    struct Case {
        const wchar_t* spec;
        bool pack_time;
        std::wstring name;
        bool matches;
    };
    // {PID} takes one to 10 digits, {TIME_US} exactly 6 and {RANDOM} exactly 11 characters, so
    // {PID}{TIME_US} accepts 7 to 16 digits. Literal text is matched with its case, and the whole
    // name must be used up, which rules out a ".bak" at the end.
    const Case cases[] = {
        {L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", false, L"onefile_3_141592_leftoverXYZ", true},
        {L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", false, L"onefile_3_14159_leftoverXYZ", false},
        {L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", false,
         L"onefile_12345678901_141592_leftoverXYZ", false},
        {L"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", true, L"run_32_fIqtAL8kqfY", true},
        {L"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", true, L"run_32_fIqtAL8kqf", false},
        {L"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", true, L"Run_32_fIqtAL8kqfY", false},
        {L"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", true, L"run_32_fIqtAL8kqfY.bak", false},
        {L"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", true, L"run__fIqtAL8kqfY", false},
        {L"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", true, L"onefile_3_141592_leftoverXYZ", false},
        {L"{PROGRAM_BASE}.{TIME}", true, base + L".134423156986498516", true},
        {L"{PROGRAM_BASE}.{TIME}", true, base + L".", false},
        {L"{PROGRAM_BASE}.{TIME}", true, L"other.134423156986498516", false},
        {L"C:\\x\\{PID}{TIME_US}", true, L"1234567", true},  // the digits split either way
        {L"C:\\x\\{PID}{TIME_US}", true, L"1234567890123456", true},
        {L"C:\\x\\{PID}{TIME_US}", true, L"123456", false},
        {L"C:\\x\\{PID}{TIME_US}", true, L"12345678901234567", false},
        {L"C:/x/a-{random}", true, L"a-___________", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spec << " against " << c.name);
        ASSERT_TRUE(build_sweep_pattern(c.spec, c.pack_time));
        EXPECT_EQ(c.matches, matches_sweep_pattern(c.name.c_str()));
    }
}

TEST(SweepPattern, GivesNoFormWithoutAPerRunTokenInTheLastComponent) {
    // In order: no per-run token, an unknown token, a brace without its partner, and a directory
    // token inside the last component. The last three do contain {PID}, which alone is not enough.
    for (const wchar_t* spec : {L"{CACHE_DIR}\\tool", L"{TEMP}\\x{NOPE}_{PID}", L"C:\\x}_{PID}",
                                L"{PROGRAM_BASE}_{PID}{PROGRAM_DIR}"}) {
        SCOPED_TRACE(testing::Message() << spec);
        EXPECT_FALSE(build_sweep_pattern(spec, true));
        // The first spec ends in just this name, yet without a pattern it must not match.
        EXPECT_FALSE(matches_sweep_pattern(L"tool"));
    }
}

TEST(SweepPattern, ThePrefixIsTheLiteralTextBeforeTheFirstPerRunToken) {
    wchar_t prefix[64];
    ASSERT_TRUE(build_sweep_pattern(L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", false));
    copy_sweep_prefix(prefix, 64);
    EXPECT_STREQ(L"onefile_", prefix);
    ASSERT_TRUE(build_sweep_pattern(L"C:\\x\\{RANDOM}.run", true));
    copy_sweep_prefix(prefix, 64);
    EXPECT_STREQ(L"", prefix);
    // {PROGRAM_BASE} has the same text throughout the run, so it counts towards the prefix; only a
    // per-run token ends it.
    ASSERT_TRUE(build_sweep_pattern(L"{PROGRAM_BASE}_{PID}", true));
    copy_sweep_prefix(prefix, 64);
    EXPECT_EQ(own_base_name() + L"_", prefix);
}
