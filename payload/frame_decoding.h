// A parent's payload of several frames decoded on worker threads while the main thread,
// the writer, writes the entry list in order through read_payload.
//
// Threads. start_frame_decoding (main thread, from open_payload_for_unpack) starts up
// to DECODE_WORKERS_MAX workers: one fewer than the process's cores, none on a single core
// or for a payload of one frame, which keep the streaming decoder alone. A worker touches
// only launcher_state.frames (under frames.lock), its own decoder, the compressed input
// (read only) and the slot it has claimed, whose bytes below slot.decoded it publishes after
// each piece for the writer to read and write out while it decodes the rest; it takes no
// other lock, opens no file, makes no call into the loader and never allocates from the
// heap. start_frame_decoding returns once every worker runs (or after 200 ms), so that
// the writer's loader calls do not hold a worker's start. It ends when the writer stops the
// workers, when no further frame can be claimed, or when unpack_stop_requested is set (the
// console handler's stop): it looks at the flag before each claim and at least every
// STOP_POLL_MS (20 ms) while it waits, and between the decoder calls of a frame, each given
// 1 MiB of compressed input (a few milliseconds), so all workers have ended within 100 ms of
// the request. The
// handler needs nothing else from here. end_frame_decoding joins them; close_payload calls
// it, so no worker outlives the unpack.
//
// Memory. The slots are one reservation of at most 120 MiB (as many slots of the first
// frame's content size as fit, at most FRAME_SLOTS_MAX; three of the packer's 40 MiB
// frames); a slot's pages are committed when it is first used, so a payload of two frames
// commits two. With the workers' decoders (no window buffer: each
// frame is decoded straight into its slot) and the reader's 128 KiB buffer the peak stays
// below the 131 MiB of a single frame with a 2^27 window.
#pragma once

// Parent only, before the first read (open_payload_for_unpack). Starts the workers when the payload has at least
// two frames, the first with its content size, and the process has two cores or more;
// otherwise leaves the streaming decoder to do everything. Writes launcher_state.frames.
void start_frame_decoding();

// The writer's next piece of the entry list, once the buffer it has is used up: points
// decoder_output at what is decoded of the frame it reads, or of the next frame in order,
// waiting for the worker's next piece. A frame that failed to
// decode ends the process with the decode message once all before it are written. Where no
// worker can decode the next frame (no content size, larger than a slot, no frame at all:
// the trailer or damage) the workers are ended and read_payload goes on with the streaming
// decoder from that frame. Once the console handler has asked the unpack to stop, the
// calling thread waits for the process's end.
void take_next_frame();

// Stops and joins the workers and releases the slots and their decoders; does nothing when
// no worker runs. Main thread only.
void end_frame_decoding();
