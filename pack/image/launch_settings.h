// What a pack chooses for the run (the target-directory spec, cache mode and the payload
// id that names the cache), written into the stub's payload descriptor and read back from
// a packed executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/payload_descriptor_layout.h"
#include "pack/image/payload_section_plan.h"

struct LaunchSettings {
    uint32_t flags = 0;          // LAUNCH_FLAG_*
    uint64_t payload_id = 0;     // cache mode: filled in from the payload's bytes
    std::u16string target_spec;  // empty: the launcher's default spec
    // The sum of the entries' sizes: the progress display's total. Written whenever the
    // stub has room for it; not a choice, so a stub without room still packs.
    uint64_t unpacked_bytes = 0;

    bool chooses_anything() const { return flags != 0 || !target_spec.empty(); }
    bool cache_mode() const { return (flags & LAUNCH_FLAG_CACHE_MODE) != 0; }
    bool shows_progress() const { return (flags & LAUNCH_FLAG_PROGRESS_NEVER) == 0; }
};

// The launch flag of --progress (auto or never, as typed): 0 for auto. Throws PackError
// for any other value.
uint32_t progress_option_flag(const std::string& value);

// The unpacked-size field for a bundle of bytes: KiB rounded up, UNPACKED_KIB_MAX at most.
uint32_t unpacked_kib_field(uint64_t bytes);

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
// choose nothing, so such a pack stays byte-identical to one without settings), and the
// unpacked size wherever the descriptor has room for it.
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

// The settings in the form-2 descriptor whose bytes (sizeof(PayloadDescriptor)) begin at
// descriptor; nothing when its spec has no NUL within its room.
std::optional<LaunchSettings> settings_from_descriptor(const unsigned char* descriptor);

// The spec that a launcher with these settings expands: its own, or the default one.
std::u16string effective_target_spec(const LaunchSettings& settings);

// "0123456789abcdef": the id as 16 lower-case hex digits, as the cache's folder is named.
std::string payload_id_text(uint64_t id);
