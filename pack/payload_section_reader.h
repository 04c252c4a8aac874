// Finds the payload in a packed executable and decodes its entry list through zstd's
// streaming decompression, as the launcher does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/entry_list_writer.h"

// Hands out up to count compressed bytes into destination; returns how many (0 at end).
using ByteSource = std::function<size_t(unsigned char* destination, size_t count)>;

struct PayloadLocation {
    uint64_t file_offset;
    uint64_t length;  // the .zorble section's virtual size: the payload's length
};

// Where the payload of the packed executable open in file lies. Throws PackError when
// the file is not a PE32+ image or has no .zorble section.
PayloadLocation find_payload_section(std::ifstream& file);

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

    struct State;

private:
    std::unique_ptr<State> state_;
};

struct EntryListVisitor {
    virtual ~EntryListVisitor() = default;
    virtual void begin_entry(const std::u16string& name, uint64_t size) = 0;
    virtual void entry_data(const unsigned char* bytes, size_t count) = 0;
    virtual void end_entry() = 0;
};

// Walks the entry list to its terminator. Throws PackError for a name over the limit.
void read_entry_list(PayloadDecoder& decoder, EntryListVisitor& visitor);

// The entries of the payload, held in memory: for tests and small payloads.
std::vector<MemoryEntry> decode_payload(const std::vector<unsigned char>& payload);

// A source over a byte range of an open file.
ByteSource file_range_source(std::ifstream& file, const PayloadLocation& location);
