// The record in a stub's read-only data that the packer patches: where the payload
// section lies, how long the payload is, and what the packer chose for the run. The
// launcher and the packer both read it; only the packer writes it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PAYLOAD_MARKER_BYTES = 16;
// Occurs once in a stub: the packer finds the descriptor by it. Its second-last byte is
// the descriptor's form: 2 has the launch settings below.
constexpr unsigned char PAYLOAD_MARKER[PAYLOAD_MARKER_BYTES] = {
    'Z', 'o', 'r', 'b', 'l', 'e', '-', 'P', 'a', 'y', 'l', 'o', 'a', 'd', 0x02, 0x7E};
// Stubs built before the launch settings carry this marker and only the first 32 bytes
// (marker, RVA, length): the packer still packs them, with no setting chosen.
constexpr unsigned char PAYLOAD_MARKER_WITHOUT_SETTINGS[PAYLOAD_MARKER_BYTES] = {
    'Z', 'o', 'r', 'b', 'l', 'e', '-', 'P', 'a', 'y', 'l', 'o', 'a', 'd', 0x01, 0x7E};
constexpr size_t PAYLOAD_DESCRIPTOR_WITHOUT_SETTINGS_BYTES = 32;

// Launch flags. A stub has none, and a pack that chooses nothing leaves none, so such a
// launcher runs its main module as a DLL from a fresh directory of the default spec.
constexpr uint32_t LAUNCH_FLAG_PROGRAM_MODE = 0x1;  // the main module is an .exe to start
constexpr uint32_t LAUNCH_FLAG_CACHE_MODE = 0x2;    // the unpacked bundle is kept and reused
// --progress never: no progress window or line while the bundle unpacks. The default,
// auto, is the flag's absence, so a pack that chooses nothing keeps its zeros.
constexpr uint32_t LAUNCH_FLAG_PROGRESS_NEVER = 0x4;
constexpr uint32_t LAUNCH_FLAGS_KNOWN =
    LAUNCH_FLAG_PROGRAM_MODE | LAUNCH_FLAG_CACHE_MODE | LAUNCH_FLAG_PROGRESS_NEVER;
// The most the unpacked-size field holds: 4 TiB less 1 KiB; larger bundles are written as
// this (their progress display then reaches its end a little early, then waits there).
constexpr uint32_t UNPACKED_KIB_MAX = 0xFFFFFFFF;

// The target-directory spec's room, its NUL included; an empty spec is the default one
// (DEFAULT_TARGET_SPEC of format/spec_tokens.h).
constexpr size_t TARGET_SPEC_CAPACITY_UNITS = 512;

struct PayloadDescriptor {
    unsigned char marker[PAYLOAD_MARKER_BYTES];
    uint64_t payload_rva;     // 0 in an unpatched stub
    uint64_t payload_length;  // 0 in an unpatched stub
    uint32_t launch_flags;    // LAUNCH_FLAG_*
    // The bundle's file contents (the sum of the entries' sizes) in KiB, rounded up: the
    // total of the progress display, known before the first byte is written. 0 in a stub,
    // for an empty bundle and from a packer that wrote none: then no display is shown.
    uint32_t unpacked_kib;
    uint64_t payload_id;      // names the payload's cache directory; 0 outside cache mode
    // UTF-16LE, NUL-terminated; all zero unless the packer was given a spec.
    uint16_t target_spec[TARGET_SPEC_CAPACITY_UNITS];
};
static_assert(sizeof(PayloadDescriptor) == 48 + 2 * TARGET_SPEC_CAPACITY_UNITS,
              "the packer patches fixed offsets");
constexpr size_t PAYLOAD_DESCRIPTOR_RVA_OFFSET = 16;
constexpr size_t PAYLOAD_DESCRIPTOR_LENGTH_OFFSET = 24;
constexpr size_t PAYLOAD_DESCRIPTOR_FLAGS_OFFSET = 32;
constexpr size_t PAYLOAD_DESCRIPTOR_UNPACKED_KIB_OFFSET = 36;
constexpr size_t PAYLOAD_DESCRIPTOR_ID_OFFSET = 40;
constexpr size_t PAYLOAD_DESCRIPTOR_SPEC_OFFSET = 48;

// The name of the section that the packer adds.
constexpr char PAYLOAD_SECTION_NAME[8] = {'.', 'z', 'o', 'r', 'b', 'l', 'e', 0};
