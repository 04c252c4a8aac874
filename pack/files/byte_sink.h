// Where streamed bytes go: the compressor's output, a file, a vector in a test.
#pragma once

#include <cstddef>
#include <functional>

using ByteSink = std::function<void(const unsigned char* bytes, size_t count)>;
