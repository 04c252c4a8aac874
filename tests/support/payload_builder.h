// Builds payloads byte by byte for tests, independent of the packer: entry lists from
// records, zstd frames with chosen parameters, damaged frames, and "ZBQ" + frame + trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct EntryRecord {
    std::wstring name;  // UTF-16 units, written as they are
    std::string bytes;
};

// Each record as name units (little-endian) and a 0 unit, the size as u64 little-endian,
// then the bytes; then the terminator unit unless terminated is false.
std::string build_entry_list(const std::vector<EntryRecord>& records, bool terminated = true);

struct FrameOptions {
    int window_log = 27;
    // False: streamed, so the header holds neither (with window log 27: 28 B5 2F FD 00 88).
    // True: one-shot, with the content size in the header and a checksum at the end.
    bool content_size_and_checksum = false;
    int level = 3;
    // Streamed frames only: ends a block after this many content bytes (0: no early end),
    // so that the later blocks no longer line up with the reader's buffer.
    size_t first_block_bytes = 0;
};

// One zstd frame holding content.
std::string compress_frame(const std::string& content, const FrameOptions& options = {});

// Offsets just behind each block of a frame whose header is six bytes long (no content
// size, no dictionary), up to the last block or the end of what is there.
std::vector<size_t> block_ends(const std::string& frame);

// The frame with every bit of its last four bytes (the checksum) flipped.
std::string with_wrong_checksum(std::string frame);

struct Trailer {
    bool present = true;
    uint32_t word = 0;
    std::optional<uint64_t> length;  // unset: the payload's length less eight
};

// "ZBQ", the frame, then the trailer.
std::string build_payload(const std::string& frame, const Trailer& trailer = {});

// The usual payload of the records: terminated list, streamed frame, window 2^27.
std::string build_payload_of(const std::vector<EntryRecord>& records);

// Deterministic bytes from a small alphabet: compressible, yet any shift or swap shows.
std::string pattern_bytes(size_t size, uint32_t seed);
