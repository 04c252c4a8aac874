// Byte layout of the payload that the packer writes and the launcher reads.
#pragma once

#include <cstddef>
#include <cstdint>

// "ZBQ", then one zstd frame or several one after another, then the trailer.
constexpr unsigned char PAYLOAD_HEADER[3] = {'Z', 'B', 'Q'};
constexpr size_t PAYLOAD_HEADER_BYTES = 3;
// A u32 of 0 and a u64 holding the payload's length less eight; the launcher never reads it.
constexpr size_t PAYLOAD_TRAILER_BYTES = 12;

// What a payload frame begins with: the magic, no content size or checksum, window 2^27.
constexpr unsigned char PAYLOAD_FRAME_START[6] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88};
constexpr int PAYLOAD_WINDOW_LOG = 27;
// The packer's default: frames of this many decoded bytes (the last one shorter), each with
// its content size and a window no larger than itself. At level 9 they cost about 2 % over
// one frame; three of them fit the launcher's 120 MiB of decoded frames.
constexpr size_t PAYLOAD_FRAME_CONTENT_BYTES = size_t{40} << 20;

// Names are UTF-16 units; the launcher's entry_name holds 1,023 of them and the NUL.
constexpr size_t ENTRY_NAME_MAX_UNITS = 1023;
constexpr size_t ENTRY_SIZE_BYTES = 8;

constexpr size_t DECODER_OUTPUT_BYTES = 131072;
constexpr size_t WRITE_PIECE_BYTES = 32768;
