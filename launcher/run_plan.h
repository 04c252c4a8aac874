// The decision of the run's plan (base/run_plan.h), made once at the start of wWinMain.
#pragma once

#include <cstdint>

#include "base/run_plan.h"

// What the plan is decided from, gathered by plan_run.
struct RunFacts {
    bool nested;                 // detect_nested_instance
    uint32_t launch_flags;       // LAUNCH_FLAG_* of the descriptor
    const wchar_t* packer_spec;  // the descriptor's spec; empty when the packer chose none
    // Nested in cache mode only: the parent stored the random token, which the cache's
    // spec never uses, so it runs fresh, from the default spec.
    bool parent_runs_fresh;
};

// Pure: the plan for facts. Cache mode without a spec of the packer's takes a default
// below the local application-data folder; a nested instance below a parent that runs
// fresh takes the default spec, which gives that parent's directory.
RunPlan decide_run_plan(const RunFacts& facts);

// Gathers the facts (the instance detection, the descriptor's flags and spec and, for a
// nested instance of a cache launcher, ZORBLE_ONEFILE_RANDOM) and writes run_plan. May
// fill exe_path_resolved. Ends the process abnormally when the descriptor's spec has no
// end within its room (a damaged image).
void plan_run();
