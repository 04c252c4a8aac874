// The run's plan from the facts of a start: every role, mode and spec source, and the
// fallback that only a cache launcher's parent has.
#include <gtest/gtest.h>

#include <cwchar>

#include "base/run_plan.h"
#include "format/payload_descriptor_layout.h"
#include "launcher/run_plan.h"
#include "paths/path_spec.h"

namespace {
// The braces are placeholders, and the tests compare a plan with this very text, so the plan has
// to carry a spec unexpanded. Expansion is a later step.
constexpr wchar_t PACKER_SPEC[] = L"{PROGRAM_DIR}\\run_{PID}";
constexpr uint32_t CACHE = LAUNCH_FLAG_CACHE_MODE;
constexpr uint32_t PROGRAM = LAUNCH_FLAG_PROGRAM_MODE;
}  // namespace

TEST(DecideRunPlan, DecidesRoleModeAndSpecFromTheFacts) {
    const wchar_t* fresh = default_target_spec();
    const wchar_t* cache_default = default_cache_folder_spec();
    // The facts stand in the order nested, launch flags, the packer's spec, random token. An empty
    // spec means that the packer gave none, and a null fallback means that the plan has no second
    // spec to try.
    struct Case {
        const char* what;
        RunFacts facts;
        RunRole role;
        RunMode mode;
        SpecSource source;
        const wchar_t* spec;
        const wchar_t* fallback;
    };
    const Case cases[] = {
        {"fresh parent, default spec", {false, 0, L"", false}, RunRole::parent, RunMode::fresh,
         SpecSource::default_spec, fresh, nullptr},
        {"fresh parent, packer's spec", {false, 0, PACKER_SPEC, false}, RunRole::parent,
         RunMode::fresh, SpecSource::packer, PACKER_SPEC, nullptr},
        {"fresh nested, packer's spec", {true, 0, PACKER_SPEC, false}, RunRole::nested,
         RunMode::fresh, SpecSource::packer, PACKER_SPEC, nullptr},
        // The random token means nothing outside cache mode: the packer's spec holds.
        {"fresh nested, random set", {true, 0, PACKER_SPEC, true}, RunRole::nested,
         RunMode::fresh, SpecSource::packer, PACKER_SPEC, nullptr},
        {"cache parent, packer's spec", {false, CACHE, PACKER_SPEC, false}, RunRole::parent,
         RunMode::cache, SpecSource::packer, PACKER_SPEC, fresh},
        {"cache parent, no spec", {false, CACHE, L"", false}, RunRole::parent, RunMode::cache,
         SpecSource::default_cache_spec, cache_default, fresh},
        // A parent never reads the token: it removes it before it unpacks.
        {"cache parent, random set", {false, CACHE, L"", true}, RunRole::parent,
         RunMode::cache, SpecSource::default_cache_spec, cache_default, fresh},
        {"cache nested, parent from the cache", {true, CACHE, PACKER_SPEC, false},
         RunRole::nested, RunMode::cache, SpecSource::packer, PACKER_SPEC, nullptr},
        {"cache nested, parent runs fresh", {true, CACHE, PACKER_SPEC, true}, RunRole::nested,
         RunMode::fresh, SpecSource::parent_fresh_run, fresh, nullptr},
        {"cache nested, no spec, parent runs fresh", {true, CACHE, L"", true}, RunRole::nested,
         RunMode::fresh, SpecSource::parent_fresh_run, fresh, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t kind_flags : {0u, PROGRAM}) {
            // Each row runs twice, without and with the program flag, on a copy so that the flag
            // does not stay in the table. The flag may change main_module and nothing else: a
            // cache row must keep its role, mode, spec and fallback under CACHE | PROGRAM.
            RunFacts facts = c.facts;
            facts.launch_flags |= kind_flags;
            RunPlan plan = decide_run_plan(facts);
            EXPECT_EQ(c.role, plan.role);
            EXPECT_EQ(kind_flags != 0 ? MainModuleKind::program : MainModuleKind::library,
                      plan.main_module);
            EXPECT_EQ(c.mode, plan.mode);
            EXPECT_EQ(c.source, plan.spec_source);
            EXPECT_STREQ(c.spec, plan.target_spec);
            // This compares pointers, not text as the line above does, so a cache parent's plan
            // has to hold the very pointer that default_target_spec() returns, and other plans a
            // null one.
            EXPECT_EQ(c.fallback, plan.fallback_spec);
            // A spec counts as pack-time when it came from the packer or is the cache default. A
            // nested run whose parent runs fresh gets false, although its cache flag is set.
            EXPECT_EQ(c.source == SpecSource::packer || c.source == SpecSource::default_cache_spec,
                      is_pack_time_spec(plan));
        }
    }
}

TEST(DecideRunPlan, KeepsASpecOfTheWholeRoom) {
    wchar_t longest[TARGET_SPEC_CAPACITY_UNITS];
    wmemset(longest, L'a', TARGET_SPEC_CAPACITY_UNITS - 1);
    // wmemset writes no terminator, and both the plan and EXPECT_STREQ read up to one. With it the
    // array is exactly full, so a copy that kept one unit less would lose the last letter.
    longest[TARGET_SPEC_CAPACITY_UNITS - 1] = L'\0';
    RunPlan plan = decide_run_plan({false, 0, longest, false});
    EXPECT_STREQ(longest, plan.target_spec);
}
