// The pack-time rules of a target-directory spec, its mode and the cache's default spec.
#include "pack/image/target_dir_rules.h"

#include <gtest/gtest.h>

#include "pack/files/pack_error.h"

// Runs tables of target-directory specs through the rules that apply when packing.
// find_target_spec_problem gives no value for a good spec and a readable reason for a bad one. The
// other tests cover which specs change from run to run, how slashes are normalised and how the
// default cache folder gets its name.
TEST(FindTargetSpecProblem, AcceptsFullPathSpecsAndNamesWhatIsWrongWithTheRest) {
    struct Case {
        std::u16string spec;
        const char* problem;  // a part of the reason; nullptr: accepted
    };
    // The overlong spec has 3 + 509 = 512 units, one too many. Device names are found in any
    // letter case, with or without an extension and with a blank before the dot, and superscript
    // digits count as port numbers. Tokens for folders may only begin a spec, and per-run tokens
    // belong in its last component.
    const Case cases[] = {
        {u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", nullptr},
        {u"{program_dir}\\runs_{Pid}", nullptr},
        {u"{PROGRAM_BASE}.{TIME}", nullptr},
        {u"{PROGRAM}_{RANDOM}", nullptr},
        {u"{CACHE_DIR}\\Vendor\\Tool", nullptr},
        {u"{HOME}/apps/tool", nullptr},
        {u"C:\\Apps\\tool_{RANDOM}", nullptr},
        {u"d:\\caf\u00e9\\x", nullptr},
        {u"{TEMP}\\a.b c", nullptr},
        {u"", "an empty spec"},
        {std::u16string(u"C:\\") + std::u16string(509, u'x'), "longer than 511 UTF-16 units (512)"},
        {u"{TEMP}\\x{NOPE}", "the unknown token '{NOPE}'"},
        {u"{TEMP}\\x{}", "an empty token '{}'"},
        {u"{TEMP}\\x{PID", "a '{' that is not closed"},
        {u"{TEMP}\\x{a{PID}", "a '{' inside a token"},
        {u"{TEMP}\\x}y", "a '}' outside a token"},
        {u"{TEMP}\\\\x", "an empty path component"},
        {u"{TEMP}\\x\\", "an empty path component"},
        {u"\\\\server\\share\\x", "an empty path component"},
        {u"{TEMP}\\.\\x", "a '.' or '..' component"},
        {u"{TEMP}\\..", "a '.' or '..' component"},
        {u"C:\\a:b", "the character ':'"},
        {u"{TEMP}\\a*", "the character '*'"},
        {u"{TEMP}\\a\u0007b", "a control character"},
        {u"{TEMP}\\x_{PID}.", "ends in a dot or blank"},
        {u"{TEMP}\\x ", "ends in a dot or blank"},
        {u"{TEMP}\\com1.txt", "the device name 'COM1'"},
        {u"{TEMP}\\NUL.{PID}", "the device name 'NUL'"},
        {u"{TEMP}\\COM1.{RANDOM}", "the device name 'COM1'"},
        {u"{TEMP}\\aux .{TIME_US}", "the device name 'AUX'"},
        {u"{TEMP}\\com\u00B9", "the device name 'COM\xC2\xB9'"},
        {u"{TEMP}\\LPT\u00B3.{PID}", "the device name 'LPT\xC2\xB3'"},
        {u"C:\\app\\odd\xD800", "an unpaired surrogate, which is not Unicode text"},
        {u"runs\\x_{PID}", "not a full path"},
        {u"{PID}_x", "not a full path"},
        {u"C:", "not a full path"},
        {u"C:x", "the character ':'"},
        {u"C:\\x\\{TEMP}", "can only begin the spec"},
        {u"{TEMP}{HOME}", "can only begin the spec"},
        {u"{TEMP}\\x_{PID}\\app", "outside the last component"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spec.begin(), c.spec.end()));
        std::optional<std::string> problem = find_target_spec_problem(c.spec);
        if (c.problem == nullptr) {
            // The message is evaluated only on failure, when problem does hold a value.
            EXPECT_FALSE(problem) << *problem;
        } else {
            // Fatal, because the next line dereferences problem.
            ASSERT_TRUE(problem);
            EXPECT_NE(std::string::npos, problem->find(c.problem)) << *problem;
        }
    }
    // The longest spec allowed: 3 + 254 + 1 + 253 = 511 units, in two components.
    EXPECT_FALSE(find_target_spec_problem(u"C:\\" + std::u16string(254, u'x') + u"\\" +
                                          std::u16string(253, u'y')));  // 511 units
    // Device names that must not be taken for one: the part before the first dot is more than the
    // bare name, or the name comes only after the dot.
    for (const char16_t* spec : {u"{TEMP}\\NUL{PID}", u"{TEMP}\\{PID}.NUL", u"{TEMP}\\COM{RANDOM}",
                                 u"{TEMP}\\CON_{TIME}"})
        EXPECT_FALSE(find_target_spec_problem(spec)) << *find_target_spec_problem(spec);
}

TEST(HasPerRunToken, TellsFreshFromCacheSpecs) {
    EXPECT_TRUE(has_per_run_token(u"{TEMP}\\x_{pid}"));
    EXPECT_TRUE(has_per_run_token(u"{TEMP}\\x_{TIME}"));
    EXPECT_TRUE(has_per_run_token(u"{TEMP}\\x_{time_us}"));
    EXPECT_TRUE(has_per_run_token(u"{TEMP}\\x_{RANDOM}"));
    EXPECT_FALSE(has_per_run_token(u"{TEMP}\\x_{PROGRAM_BASE}"));
    // Without braces, PID and TIME are plain text.
    EXPECT_FALSE(has_per_run_token(u"{CACHE_DIR}\\PID_TIME"));
}

TEST(NormalisedTargetSpec, TurnsSlashesIntoBackslashes) {
    EXPECT_EQ(u"{HOME}\\apps\\tool", normalised_target_spec(u"{HOME}/apps\\tool"));
}

TEST(DefaultCacheSpec, NamesTheFolderAfterTheOutputFileOrRefusesIt) {
    // The extension '.exe' is dropped in any letter case, while '.bin' below stays part of the
    // folder name.
    EXPECT_EQ(u"{CACHE_DIR}\\zorble-onefile\\Tool-0a1b2c3d", default_cache_spec(u"Tool.EXE", u"0a1b2c3d"));
    EXPECT_EQ(u"{CACHE_DIR}\\zorble-onefile\\tool.bin-0a1b2c3d", default_cache_spec(u"tool.bin", u"0a1b2c3d"));
    // Without '.exe' these leave 't{PID}', nothing, 'nul' and 'x.': a token, an empty name, a
    // device name and a final dot. They are refused although the second argument would still
    // follow.
    for (const std::u16string& name : {std::u16string(u"t{PID}.exe"), std::u16string(u".exe"),
                                       std::u16string(u"nul.exe"), std::u16string(u"x..exe")}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_THROW(default_cache_spec(name, u"0a1b2c3d"), PackError);
    }
}
