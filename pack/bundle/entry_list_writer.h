// The decompressed form of a payload: records of name, size and contents, then an
// empty name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/files/app_tree.h"
#include "pack/files/byte_sink.h"

struct MemoryEntry {
    std::u16string name;
    std::vector<unsigned char> bytes;
};

// Reports the files and content bytes written so far, after each piece.
struct EntryListProgress {
    virtual ~EntryListProgress() = default;
    virtual void update(uint64_t files_done, uint64_t bytes_done) = 0;
};

// A record's name units (UTF-16LE), its 0 unit and its u64 LE size.
std::vector<unsigned char> entry_record_head(const std::u16string& name, uint64_t size);

// The whole entry list of entries, in their order and unchecked: a test builds odd
// lists (duplicates, bad names) through this.
std::vector<unsigned char> entry_list_bytes(const std::vector<MemoryEntry>& entries);

// Streams the entry list of files to sink, reading each file in pieces; with file_room,
// the files' contents are read straight into it and only the record heads go to sink.
// Throws PackError when a file can't be read or its size changed since it was gathered.
void write_tree_entry_list(const std::vector<TreeFile>& files, const ByteSink& sink,
                           EntryListProgress* progress, const ByteRoom* file_room = nullptr);
