// What a pack chooses for the run (the target-directory spec, cache mode and the payload
// id that names the cache), written into the stub's payload descriptor and read back from
// a packed executable.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "format/payload_descriptor_layout.h"
#include "pack/image/payload_location.h"
#include "pack/image/payload_section_plan.h"

struct LaunchSettings {
    uint32_t flags = 0;          // LAUNCH_FLAG_*
    uint64_t payload_id = 0;     // cache mode: filled in from the payload's bytes
    std::u16string target_spec;  // empty: the launcher's default spec

    bool chooses_anything() const { return flags != 0 || !target_spec.empty(); }
    bool cache_mode() const { return (flags & LAUNCH_FLAG_CACHE_MODE) != 0; }
};

// The settings of the options --target-dir (target_dir, as typed, UTF-8) and --cache for
// the output file named output_file_name; --cache alone names its folder after the output
// file and program_tag. Throws PackError for a spec that fails the checks of
// find_target_spec_problem, for --cache with a per-run token, and for --cache alone with
// an output name that can't name its folder.
LaunchSettings choose_launch_settings(const std::optional<std::string>& target_dir, bool cache,
                                      const std::u16string& output_file_name,
                                      const std::u16string& program_tag);

// What --cache alone adds to the folder's name so that two programs packed under one
// output name seldom share it: 8 lower-case hex digits, the high half of the XXH64 (seed
// 0) of the main module's entry name, the CompanyName and the ProductName of the version
// information given when packing (each as UTF-8, ended by a NUL byte).
std::u16string program_tag(const std::u16string& main_entry_name, const std::string& company,
                           const std::string& product);

// Throws PackError when settings choose anything and the stub's descriptor is of the form
// without room for them.
void refuse_settings_for_stub(const PayloadSectionPlan& plan, const LaunchSettings& settings);

// Writes flags, payload id and spec into the descriptor in headers (nothing when settings
// choose nothing, so such a pack stays byte-identical to one without settings).
void patch_launch_settings(std::vector<unsigned char>& headers, const PayloadSectionPlan& plan,
                           const LaunchSettings& settings);

// The 64-bit digest that names a payload in cache mode: XXH64 with seed 0 of the payload's
// bytes as the section holds them (header, frame and trailer; not the padding).
class PayloadDigest {
public:
    PayloadDigest();
    ~PayloadDigest();
    PayloadDigest(const PayloadDigest&) = delete;
    PayloadDigest& operator=(const PayloadDigest&) = delete;
    void add(const unsigned char* bytes, size_t count);
    uint64_t value() const;

private:
    void* state_;
};
uint64_t payload_digest(const unsigned char* bytes, size_t count);

// The settings in the descriptor of the packed executable open in file (whose payload
// lies at location); no settings for a stub of the form without them. Throws PackError
// when the descriptor can't be found or its spec has no NUL within its room.
LaunchSettings read_launch_settings(std::ifstream& file, const PayloadLocation& location);

// The spec that a launcher with these settings expands: its own, or the default one.
std::u16string effective_target_spec(const LaunchSettings& settings);

// "0123456789abcdef": the id as 16 lower-case hex digits, as the cache's folder is named.
std::string payload_id_text(uint64_t id);
