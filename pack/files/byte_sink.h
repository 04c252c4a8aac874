// Where streamed bytes go: the compressor's output, a file, a vector in a test.
#pragma once

#include <cstddef>
#include <functional>

using ByteSink = std::function<void(const unsigned char* bytes, size_t count)>;

// A sink that a reader may fill in place, sparing the copy of every piece: room gives at
// least one and at most wanted writable bytes (their count in given), filled takes the
// first count of them.
struct ByteRoom {
    std::function<unsigned char*(size_t wanted, size_t* given)> room;
    std::function<void(size_t count)> filled;
};
