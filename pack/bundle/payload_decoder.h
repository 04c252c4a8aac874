// Decodes a payload's frames (one, or several one after another) through zstd's streaming
// decompression, as the launcher does, into exact-length reads of its entry list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Hands out up to count compressed bytes into destination; returns how many (0 at end).
using ByteSource = std::function<size_t(unsigned char* destination, size_t count)>;

// Exact-length reads from the entry list of a payload of length bytes drawn from source.
class PayloadDecoder {
public:
    // Reads and checks the "ZBQ" header. Throws PackError.
    PayloadDecoder(ByteSource source, uint64_t length);
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;

    // Copies the next count bytes of the entry list into destination. Throws PackError
    // when the frame is damaged or ends first.
    void read(unsigned char* destination, size_t count);

    // Decodes to the end of the frame and returns the payload's bytes behind it (its
    // trailer, when sound). Throws PackError when the frame is damaged, fails its
    // content checksum, ends too early or holds more than was read.
    std::vector<unsigned char> finish_frame();

    // The frames begun so far, and how many of them carry zstd's content checksum (which
    // the decoder checks at each frame's end).
    uint64_t frames() const;
    uint64_t checksummed_frames() const;
    // Whether the first frame begins as the payload format fixes it (window 2^27, no
    // content size, no single segment, no dictionary ID; a content checksum aside).
    bool first_frame_fixed_form() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
