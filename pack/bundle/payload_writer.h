// A payload: "ZBQ", one zstd frame of the entry list, and the 12-byte trailer.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/files/app_tree.h"
#include "pack/files/byte_sink.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/frame_encoder.h"

// Streams the payload of files to sink and returns its length. Throws PackError.
uint64_t write_tree_payload(const std::vector<TreeFile>& files, const FrameParameters& parameters,
                            const ByteSink& sink, EntryListProgress* progress);

// The payload around entry_list, compressed with any parameters (a 2^28 window, a
// content size, a checksum): for building the payloads that the launcher must reject
// or accept. With content_size_flag set the list's size is pledged, so it is written.
std::vector<unsigned char> payload_from_entry_list(const std::vector<unsigned char>& entry_list,
                                                   FrameParameters parameters);

// "ZBQ" + frame + trailer for a frame made elsewhere (the zstd command, a damaged one).
std::vector<unsigned char> payload_around_frame(const std::vector<unsigned char>& frame);
