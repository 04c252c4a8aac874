// Reading entry records, name units and sizes in little-endian order, from the decoder.
#include "pack/bundle/entry_list_reader.h"

#include <algorithm>
#include <vector>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "format/payload_format.h"

// Pulls entries from the decoder strictly front to back and hands each to the visitor as
// begin_entry, any entry_data pieces, then end_entry. Contents pass through one reused buffer, so
// memory does not grow with an entry's size, and a visitor must use or copy a piece before it
// returns.
static constexpr size_t CONTENT_PIECE_BYTES = 64 * 1024;
static constexpr size_t NAME_UNIT_BYTES = 2;

// The next name, or an empty one at the terminator.
static std::u16string read_entry_name(PayloadDecoder& decoder) {
    std::u16string name;
    while (true) {
        unsigned char unit_bytes[NAME_UNIT_BYTES];
        decoder.read(unit_bytes, NAME_UNIT_BYTES);
        auto unit = static_cast<char16_t>(read_u16(unit_bytes));
        if (unit == 0)
            return name;
        // Tested after the 0 unit, so a name of exactly the limit still passes and one more unit
        // throws.
        if (name.size() == ENTRY_NAME_MAX_UNITS)
            throw PackError("the payload is damaged: an entry name is longer than " +
                            std::to_string(ENTRY_NAME_MAX_UNITS) + " units");
        name.push_back(unit);
    }
}

void read_entry_list(PayloadDecoder& decoder, EntryListVisitor& visitor) {
    std::vector<unsigned char> piece(CONTENT_PIECE_BYTES);
    while (true) {
        std::u16string name = read_entry_name(decoder);
        if (name.empty())
            return;
        unsigned char size_bytes[ENTRY_SIZE_BYTES];
        decoder.read(size_bytes, ENTRY_SIZE_BYTES);
        uint64_t remaining = read_u64(size_bytes);
        visitor.begin_entry(name, remaining);
        while (remaining > 0) {
            // The minimum is taken in 64 bits before narrowing. An entry of 150,000 bytes arrives
            // as 65,536, 65,536 and 18,928; an empty one skips the loop.
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, piece.size()));
            decoder.read(piece.data(), chunk);
            visitor.entry_data(piece.data(), chunk);
            remaining -= chunk;
        }
        visitor.end_entry();
    }
}
