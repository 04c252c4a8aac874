// Deciding the run: role, main module, mode and spec, from the facts of this start.
#include "launcher/run_plan.h"

#include <cstdlib>

#include "base/abnormal_end.h"
#include "format/payload_descriptor_layout.h"
#include "launcher/instance.h"
#include "paths/environment.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"
#include "payload/payload_descriptor.h"

namespace {
// Gathers what is known at the start into a RunFacts, maps that to a RunPlan and stores the plan
// in run_plan. The gathering must come first, because the mapping takes the role, flags and spec
// from the struct alone. The environment helper tests only for presence: it frees the text and
// then compares just the pointer with null.
bool is_environment_value_set(const char* name) {
    wchar_t* value = get_environment_value(name);
    free(value);
    return value != nullptr;
}
}  // namespace

RunPlan decide_run_plan(const RunFacts& facts) {
    RunPlan plan = {};
    plan.role = facts.nested ? RunRole::nested : RunRole::parent;
    plan.main_module = (facts.launch_flags & LAUNCH_FLAG_PROGRAM_MODE) != 0
                           ? MainModuleKind::program
                           : MainModuleKind::library;
    bool cache = (facts.launch_flags & LAUNCH_FLAG_CACHE_MODE) != 0;
    bool has_packer_spec = facts.packer_spec[0] != L'\0';
    const wchar_t* spec = has_packer_spec ? facts.packer_spec : default_target_spec();
    plan.spec_source = has_packer_spec ? SpecSource::packer : SpecSource::default_spec;
    // This case comes before the plain cache case and overrides even a packer's spec; plan.mode
    // keeps the zero value from the initialiser, as in a run without the cache flag.
    if (cache && facts.nested && facts.parent_runs_fresh) {
        spec = default_target_spec();
        plan.spec_source = SpecSource::parent_fresh_run;
    } else if (cache) {
        plan.mode = RunMode::cache;
        if (!has_packer_spec) {
            spec = default_cache_folder_spec();  // used only without a spec of the packer's
            plan.spec_source = SpecSource::default_cache_spec;
        }
        if (!facts.nested)
            plan.fallback_spec = default_target_spec();
    }
    // The text is copied because spec may point into plan_run's local buffer, which is gone once
    // plan_run returns.
    copy_wide_bounded(plan.target_spec, spec, TARGET_SPEC_CAPACITY_UNITS);
    return plan;
}

void plan_run() {
    RunFacts facts = {};
    facts.nested = detect_nested_instance();
    facts.launch_flags = descriptor_launch_flags();
    wchar_t packer_spec[TARGET_SPEC_CAPACITY_UNITS];
    if (!copy_descriptor_target_spec(packer_spec))
        end_abnormally();  // a spec without an end is no text that could be named
    facts.packer_spec = packer_spec;
    // Needs nested and launch_flags already set; the short circuit skips the environment lookup
    // for a parent or a run without cache mode.
    facts.parent_runs_fresh = facts.nested &&
                              (facts.launch_flags & LAUNCH_FLAG_CACHE_MODE) != 0 &&
                              is_environment_value_set(RANDOM_VARIABLE);
    run_plan = decide_run_plan(facts);
}
