// Frames the compressed entry list with the payload header and trailer.
#include "pack/bundle/payload_writer.h"

#include "pack/bundle/frame_series.h"
#include "pack/files/byte_order.h"
#include "format/payload_format.h"

// Builds a complete payload by passing a frame writer to write_payload, which puts the header in
// front of the frame bytes and the trailer behind them. FrameEncoder makes a single frame,
// FrameSeries cuts the list by frame_bytes, and payload_around_frame passes finished bytes
// through. All bytes go through one counting sink, because the trailer records a length known only
// once the last frame byte is out. An encoder or series must therefore be finished before its
// frame writer returns.
static constexpr size_t TRAILER_LENGTH_FIELD_BYTES = 8;

// The trailer of a payload whose header and frame took length_so_far bytes: a u32 0,
// then the payload's length less the eight bytes of this very field.
static std::vector<unsigned char> payload_trailer(uint64_t length_so_far) {
    std::vector<unsigned char> trailer;
    // The length field counts everything but itself, so the trailer's zero bytes are included:
    // with a 12-byte trailer, 1000 bytes so far give a total of 1012 and a stored value of 1004.
    uint64_t total = length_so_far + PAYLOAD_TRAILER_BYTES;
    append_le(trailer, 0, PAYLOAD_TRAILER_BYTES - TRAILER_LENGTH_FIELD_BYTES);
    append_le(trailer, total - TRAILER_LENGTH_FIELD_BYTES, TRAILER_LENGTH_FIELD_BYTES);
    return trailer;
}

// Writes the header, lets write_frame produce the frame through the counting sink, then
// writes the trailer; returns the payload's length.
template <typename FrameWriter>
static uint64_t write_payload(const ByteSink& sink, FrameWriter write_frame) {
    uint64_t written = 0;
    ByteSink counting = [&](const unsigned char* bytes, size_t count) {
        sink(bytes, count);
        written += count;
    };
    counting(PAYLOAD_HEADER, PAYLOAD_HEADER_BYTES);
    write_frame(counting);
    // written is read before the trailer goes out, since payload_trailer adds the trailer's size
    // itself.
    std::vector<unsigned char> trailer = payload_trailer(written);
    counting(trailer.data(), trailer.size());
    return written;
}

uint64_t write_tree_payload(const std::vector<TreeFile>& files, const FrameParameters& parameters,
                            const ByteSink& sink, EntryListProgress* progress,
                            size_t frame_bytes) {
    if (frame_bytes > 0) {
        return write_payload(sink, [&](const ByteSink& frame_sink) {
            FrameSeries series(parameters, frame_bytes, frame_sink);
            // Lets the entry list writer fill the series' open frame in place instead of handing
            // over a buffer of its own; both functions refer to series, so frame_room must not
            // outlive it.
            ByteRoom frame_room{
                [&](size_t wanted, size_t* given) { return series.room(wanted, given); },
                [&](size_t count) { series.filled(count); }};
            write_tree_entry_list(
                files,
                [&](const unsigned char* bytes, size_t count) { series.write(bytes, count); },
                progress, &frame_room);
            series.finish();
        });
    }
    return write_payload(sink, [&](const ByteSink& frame_sink) {
        FrameEncoder encoder(parameters, frame_sink);
        write_tree_entry_list(
            files, [&](const unsigned char* bytes, size_t count) { encoder.write(bytes, count); },
            progress);
        encoder.finish();
    });
}

std::vector<unsigned char> payload_from_entry_list(const std::vector<unsigned char>& entry_list,
                                                   FrameParameters parameters) {
    // A size that the caller has pledged is kept. parameters is a copy, so filling in the size
    // leaves the caller's object as it was.
    if (parameters.content_size_flag && !parameters.pledged_size)
        parameters.pledged_size = entry_list.size();
    std::vector<unsigned char> payload;
    ByteSink collect = [&](const unsigned char* bytes, size_t count) {
        payload.insert(payload.end(), bytes, bytes + count);
    };
    write_payload(collect, [&](const ByteSink& frame_sink) {
        FrameEncoder encoder(parameters, frame_sink);
        encoder.write(entry_list.data(), entry_list.size());
        encoder.finish();
    });
    return payload;
}

std::vector<unsigned char> payload_in_frames(const std::vector<unsigned char>& entry_list,
                                             const FrameParameters& parameters,
                                             size_t frame_bytes) {
    std::vector<unsigned char> payload;
    ByteSink collect = [&](const unsigned char* bytes, size_t count) {
        payload.insert(payload.end(), bytes, bytes + count);
    };
    write_payload(collect, [&](const ByteSink& frame_sink) {
        // frame_bytes goes straight to the series: 0 does not choose a single FrameEncoder here as
        // it does in write_tree_payload.
        FrameSeries series(parameters, frame_bytes, frame_sink);
        series.write(entry_list.data(), entry_list.size());
        series.finish();
    });
    return payload;
}

std::vector<unsigned char> payload_around_frame(const std::vector<unsigned char>& frame) {
    std::vector<unsigned char> payload;
    ByteSink collect = [&](const unsigned char* bytes, size_t count) {
        payload.insert(payload.end(), bytes, bytes + count);
    };
    // The frame is not decoded or checked, so even a damaged one gets a trailer whose length
    // matches its bytes.
    write_payload(collect, [&](const ByteSink& frame_sink) { frame_sink(frame.data(), frame.size()); });
    return payload;
}
