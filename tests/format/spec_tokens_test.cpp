// The token table: its rules agree with each other, its lookup ignores ASCII case and
// nothing else, and the default specs are made of its tokens.
#include "format/spec_tokens.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {
const SpecTokenRule* find(const std::u16string& name) {
    return find_spec_token(name.data(), name.size());
}

// The token names of spec, in order.
std::vector<std::u16string> token_names(const std::u16string& spec) {
    std::vector<std::u16string> names;
    size_t open = spec.find(u'{');
    while (open != std::u16string::npos) {
        size_t close = spec.find(u'}', open);
        names.push_back(spec.substr(open + 1, close - open - 1));
        open = spec.find(u'{', close);
    }
    return names;
}
}  // namespace

TEST(SpecTokens, EachRuleIsConsistent) {
    std::set<std::u16string> seen;
    std::set<SpecToken> tokens;
    for (const SpecTokenRule& rule : SPEC_TOKENS) {
        std::u16string name = rule.name;
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        ASSERT_FALSE(name.empty());
        for (char16_t unit : name)
            EXPECT_TRUE((unit >= u'A' && unit <= u'Z') || unit == u'_');
        EXPECT_TRUE(seen.insert(name).second) << "a name twice";
        EXPECT_TRUE(tokens.insert(rule.token).second) << "a token twice";
        // A per-run token's directory is another run's too: it can't be a full path.
        EXPECT_FALSE(rule.per_run && rule.allowed_first);
        const SweepWidth& width = rule.sweep_width;
        if (rule.per_run) {
            EXPECT_GE(width.minimum_units, 1);
            EXPECT_LE(width.minimum_units, width.maximum_units);
        } else {
            EXPECT_EQ(0, width.minimum_units);
            EXPECT_EQ(0, width.maximum_units);
            EXPECT_FALSE(width.letters);
        }
    }
    EXPECT_EQ(10u, seen.size());
}

TEST(SpecTokens, TheLookupIgnoresAsciiCaseOnly) {
    for (const SpecTokenRule& rule : SPEC_TOKENS) {
        std::u16string name = rule.name;
        std::u16string lower = name;
        for (char16_t& unit : lower)
            if (unit >= u'A' && unit <= u'Z')
                unit = static_cast<char16_t>(unit + 0x20);
        std::u16string mixed = name;
        mixed[0] = lower[0];
        for (const std::u16string& written : {name, lower, mixed}) {
            SCOPED_TRACE(std::string(written.begin(), written.end()));
            EXPECT_EQ(&rule, find(written));
        }
        std::u16string shorter = name.substr(0, name.size() - 1);
        EXPECT_NE(&rule, find(shorter));  // TIME, a prefix of TIME_US, is a rule of its own
        EXPECT_EQ(nullptr, find(name + u"X"));
        EXPECT_EQ(nullptr, find(name + u" "));
        EXPECT_EQ(nullptr, find(name + std::u16string(1, u'\0')));
    }
    // Only a-z fold: the Kelvin sign and a dotless or dotted i are no ASCII letters.
    EXPECT_EQ(nullptr, find(u"TIM\u212A"));
    EXPECT_EQ(nullptr, find(u"P\u0131D"));
    EXPECT_EQ(nullptr, find(u"P\u0130D"));
    EXPECT_EQ(nullptr, find(u""));
    // The launcher's wide text finds the same rules.
    const wchar_t wide[] = L"Cache_Dir";
    EXPECT_EQ(find(u"CACHE_DIR"), find_spec_token(wide, 9));
    EXPECT_EQ(nullptr, find_spec_token(wide, 8));
}

TEST(SpecTokens, TheDefaultSpecsAreMadeOfTheTable) {
    std::vector<std::u16string> fresh = token_names(DEFAULT_TARGET_SPEC);
    ASSERT_EQ(4u, fresh.size());
    ASSERT_NE(nullptr, find(fresh[0]));
    EXPECT_TRUE(find(fresh[0])->allowed_first);
    EXPECT_EQ(0u, std::u16string(DEFAULT_TARGET_SPEC).find(u'{'));
    for (size_t index = 1; index < fresh.size(); ++index) {
        ASSERT_NE(nullptr, find(fresh[index]));
        EXPECT_TRUE(find(fresh[index])->per_run);
    }
    std::vector<std::u16string> cache = token_names(DEFAULT_CACHE_FOLDER_SPEC);
    ASSERT_EQ(1u, cache.size());
    ASSERT_NE(nullptr, find(cache[0]));
    EXPECT_TRUE(find(cache[0])->allowed_first);
    EXPECT_EQ(0u, std::u16string(DEFAULT_CACHE_FOLDER_SPEC).find(u'{'));
}
