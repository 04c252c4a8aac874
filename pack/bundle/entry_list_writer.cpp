// Serialises entry records, from memory or streamed from the application's files.
#include "pack/bundle/entry_list_writer.h"

#include <fstream>

#include "pack/files/byte_order.h"
#include "pack/files/input_file.h"
#include "pack/files/pack_error.h"
#include "pack/files/platform.h"
#include "format/payload_format.h"

// Builds entry lists in two ways that share one record head: whole in memory, or streamed file by
// file to a sink. When streaming, each head states the size gathered earlier, so the contents that
// follow must match it exactly, and a file that shrank or grew ends the write with an exception.
// Output already handed on by then is not taken back.
static constexpr size_t READ_PIECE_BYTES = size_t{1} << 20;
static constexpr size_t NAME_UNIT_BYTES = 2;

// With an 8-byte size, a name of 3 units gives 2 * (3 + 1) + 8 = 16 bytes, which is what reserve
// asks for.
std::vector<unsigned char> entry_record_head(const std::u16string& name, uint64_t size) {
    std::vector<unsigned char> head;
    head.reserve(NAME_UNIT_BYTES * (name.size() + 1) + ENTRY_SIZE_BYTES);
    for (char16_t unit : name)
        append_le(head, unit, NAME_UNIT_BYTES);
    append_le(head, 0, NAME_UNIT_BYTES);
    append_le(head, size, ENTRY_SIZE_BYTES);
    return head;
}

std::vector<unsigned char> entry_list_bytes(const std::vector<MemoryEntry>& entries) {
    std::vector<unsigned char> list;
    for (const MemoryEntry& entry : entries) {
        std::vector<unsigned char> head = entry_record_head(entry.name, entry.bytes.size());
        list.insert(list.end(), head.begin(), head.end());
        list.insert(list.end(), entry.bytes.begin(), entry.bytes.end());
    }
    // A lone 0 unit reads back as an empty name and so ends the list; an entry with an empty name
    // would end it early in the same way.
    append_le(list, 0, NAME_UNIT_BYTES);
    return list;
}

// A sink without room of its own gets the files' pieces through a buffer of its own.
static ByteRoom piece_buffer_room(const ByteSink& sink, std::vector<unsigned char>& piece) {
    // Both lambdas hold references, so sink and piece must outlive the returned ByteRoom.
    return {[&piece](size_t wanted, size_t* given) {
                *given = std::min(wanted, piece.size());
                return piece.data();
            },
            [&sink, &piece](size_t count) { sink(piece.data(), count); }};
}

// bytes_done runs on across files through the reference, while files_done does not yet count the
// file being read.
static void stream_file_contents(const TreeFile& file, const ByteRoom& room, uint64_t& bytes_done,
                                 uint64_t files_done, EntryListProgress* progress) {
    std::ifstream input = open_regular_file(file.source);
    uint64_t remaining = file.size;
    while (remaining > 0) {
        size_t chunk = 0;
        unsigned char* into =
            room.room(static_cast<size_t>(std::min<uint64_t>(remaining, READ_PIECE_BYTES)), &chunk);
        input.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(chunk));
        // Checked before room.filled, so a short read is never counted as content.
        if (static_cast<size_t>(input.gcount()) != chunk)
            throw PackError("can't read '" + display_path(file.source) +
                            "': it is shorter than when the folder was read, or unreadable");
        room.filled(chunk);
        remaining -= chunk;
        bytes_done += chunk;
        if (progress != nullptr)
            progress->update(files_done, bytes_done);
    }
    // The head already carries the old size, so extra bytes can't be added to the record. An empty
    // file skips the loop but is still checked here.
    if (input.peek() != std::char_traits<char>::eof())
        throw PackError("can't pack '" + display_path(file.source) +
                        "': it grew while it was being packed");
}

void write_tree_entry_list(const std::vector<TreeFile>& files, const ByteSink& sink,
                           EntryListProgress* progress, const ByteRoom* file_room) {
    // Declared outside the if, like buffer_room, because file_room and its lambdas refer to them
    // until the last file is done; piece stays empty when the caller brings its own room.
    std::vector<unsigned char> piece;
    ByteRoom buffer_room;
    if (file_room == nullptr) {
        piece.resize(READ_PIECE_BYTES);
        buffer_room = piece_buffer_room(sink, piece);
        file_room = &buffer_room;
    }
    uint64_t bytes_done = 0;
    uint64_t files_done = 0;
    for (const TreeFile& file : files) {
        std::vector<unsigned char> head = entry_record_head(file.name, file.size);
        // Heads go through sink and contents through the room, so a caller's room must feed the
        // same stream as sink, in call order.
        sink(head.data(), head.size());
        stream_file_contents(file, *file_room, bytes_done, files_done, progress);
        ++files_done;
        // For an empty file this is the only progress report.
        if (progress != nullptr)
            progress->update(files_done, bytes_done);
    }
    std::vector<unsigned char> terminator(NAME_UNIT_BYTES, 0);
    sink(terminator.data(), terminator.size());
}
