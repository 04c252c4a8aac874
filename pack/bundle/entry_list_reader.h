// The walk over a decoded entry list: each entry's name, size and contents in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/bundle/payload_decoder.h"

struct EntryListVisitor {
    virtual ~EntryListVisitor() = default;
    virtual void begin_entry(const std::u16string& name, uint64_t size) = 0;
    virtual void entry_data(const unsigned char* bytes, size_t count) = 0;
    virtual void end_entry() = 0;
};

// Walks the entry list to its terminator. Throws PackError for a name over the limit,
// and whatever decoder.read throws.
void read_entry_list(PayloadDecoder& decoder, EntryListVisitor& visitor);
