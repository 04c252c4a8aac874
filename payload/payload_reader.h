// The exact-length reader over the payload's zstd frames: hands out the decoded entry list
// front to back through one 131,072-byte output buffer, or, in a parent whose payload has
// several frames, from the frames that payload/frame_decoding decodes on worker threads.
// The compressed bytes are read in place; nothing is copied as a whole.
#pragma once

#include <cstdint>

// Checks the "ZBQ" header within payload_length, sets up the streaming decoder on
// everything behind it and its output buffer, and as its last step sets cleanup_enabled.
// payload_cursor stays where it is, so the payload may be opened again after
// close_payload. Writes decoder, decoder_input, decoder_output, cleanup_enabled. Every
// failure ends the process through fatal_message. No worker is started: what a nested
// instance opens to read the first name.
void open_payload();

// Parent, for the whole entry list: open_payload, then the frame decoding's workers where
// the payload and the cores allow them (payload/frame_decoding.h); close_payload ends them.
void open_payload_for_unpack();

// Copies the next count bytes of the entry list to destination, or ends the process
// through fatal_message ("Error, couldn't decode attached data."). A count of 0 does
// nothing. The decoder is never given a byte beyond the payload's end.
void read_payload(void* destination, uint64_t count);

// The next count bytes of the entry list where they lie decoded already, taken as
// read_payload takes them, so that the unpack writes them without a copy; null, with
// nothing taken, when they are not in one piece of the decoder's output (the next
// read_payload copies them then). Valid until the next read of either kind.
const unsigned char* read_payload_in_place(uint64_t count);

// Ends the frame decoding's workers, if any ran, and releases the decoders and buffers;
// called at most once, after the last read.
void close_payload();
