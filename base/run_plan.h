// The run's plan: what this process is and does, decided once at the start of wWinMain
// (launcher/run_plan.h) from the instance detection, the payload descriptor and, for a
// nested instance of a cache launcher, the environment its parent left. Every room reads
// it instead of inferring the run from a state field; nothing changes it afterwards.
#pragma once

#include <cstdint>

#include "format/payload_descriptor_layout.h"

// Parent: the first instance, which unpacks, starts the child, waits and cleans up.
// Nested: below a live parent of the same executable; it reads the first entry's name
// and runs the main module from the parent's directory.
enum class RunRole : uint8_t { parent, nested };

// The bundle's main module: a library whose run_code the nested instance calls, or a
// program that the parent (or a nested instance) starts itself.
enum class MainModuleKind : uint8_t { library, program };

// Fresh: a new directory per run, removed at its end. Cache: the payload's own directory,
// kept between runs; a parent may still fall back to a fresh run (fallback_spec) when
// the cache can't be used. A nested instance has its parent's mode.
enum class RunMode : uint8_t { fresh, cache };

// Where target_spec came from.
enum class SpecSource : uint8_t {
    default_spec,        // the packer chose none: the default spec
    packer,              // the packer's spec, from the payload descriptor
    default_cache_spec,  // cache mode without a spec of the packer's
    parent_fresh_run,    // nested below a cache launcher's parent that had to run fresh
};

struct RunPlan {
    RunRole role;
    MainModuleKind main_module;
    RunMode mode;
    SpecSource spec_source;
    // The spec that names the target directory; never empty once decided.
    wchar_t target_spec[TARGET_SPEC_CAPACITY_UNITS];
    // Cache mode, parent: the spec of the fresh run that a cache that can't be used falls
    // back to (the default spec); nullptr otherwise.
    const wchar_t* fallback_spec;
};

// True when target_spec is expanded and checked as a spec of the packer's (the pack-time
// tokens, a plain full path), not as the default spec.
inline bool is_pack_time_spec(const RunPlan& plan) {
    return plan.spec_source == SpecSource::packer ||
           plan.spec_source == SpecSource::default_cache_spec;
}

// Zero-filled before wWinMain runs: a parent of a library in fresh mode, with no spec yet.
extern RunPlan run_plan;
