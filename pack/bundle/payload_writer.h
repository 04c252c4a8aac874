// A payload: "ZBQ", the zstd frames of the entry list (one, or a series of fixed decoded
// size), and the 12-byte trailer.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/files/app_tree.h"
#include "pack/files/byte_sink.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/frame_encoder.h"

// Streams the payload of files to sink and returns its length. With frame_bytes 0 the list
// is one frame of parameters' form; otherwise frames of frame_bytes decoded bytes, each with
// its content size, where the list is longer than one frame_bytes, and one frame of
// parameters' form where it is not. Throws PackError.
uint64_t write_tree_payload(const std::vector<TreeFile>& files, const FrameParameters& parameters,
                            const ByteSink& sink, EntryListProgress* progress,
                            size_t frame_bytes = 0);

// The payload around entry_list, compressed with any parameters (a 2^28 window, a
// content size, a checksum): for building the payloads that the launcher must reject
// or accept. With content_size_flag set the list's size is pledged, so it is written.
std::vector<unsigned char> payload_from_entry_list(const std::vector<unsigned char>& entry_list,
                                                   FrameParameters parameters);

// The payload around entry_list cut into frames of frame_bytes decoded bytes, each with its
// content size, at parameters' level and checksum flag; a list of at most frame_bytes is one
// frame of parameters' form.
std::vector<unsigned char> payload_in_frames(const std::vector<unsigned char>& entry_list,
                                             const FrameParameters& parameters, size_t frame_bytes);

// "ZBQ" + frame + trailer for a frame made elsewhere (the zstd command, a damaged one).
std::vector<unsigned char> payload_around_frame(const std::vector<unsigned char>& frame);
