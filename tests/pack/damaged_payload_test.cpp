// The packer's own payload reader (section, decoder, entry list) on the kinds of damage
// the launcher's robustness suite builds: list, extract and verify each end with status 1
// and one "zorble-pack:" line. Damage behind the entry list's terminator (the trailer,
// what the frame holds past the list, the stub's payload descriptor) is verify's alone:
// list and extract stop at the terminator, as the launcher does, and succeed.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/image/packed_image_writer.h"
#include "pack/bundle/payload_writer.h"
#include "pack/image/pe_image.h"
#include "format/payload_descriptor_layout.h"
#include "format/payload_format.h"
#include "tests/pack/support/pe_structure_check.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;

// Magic, descriptor and window: the frame header that payload_frame_parameters gives.
constexpr size_t FRAME_HEADER_BYTES = 6;

// The contents add up to 4000 + 7 + 0 + 4096 = 8103 bytes in four entries, the totals that the
// soundness test looks for in verify's output, so a change here needs a change there. The mix
// includes an empty file and a name with folders.
std::vector<MemoryEntry> small_bundle() {
    return {{u"main.dll", run_code_dll_bytes(4000, 1)},
            {u"readme.txt", {'h', 'e', 'l', 'l', 'o', '\r', '\n'}},
            {u"empty.bin", {}},
            {u"data\\sub\\values.bin", sample_bytes(4096, 2)}};
}

// The list goes into the frame as it is, faulty or not, so a broken entry list can sit inside an
// intact frame. The checksum stays off unless asked for; only the changed content byte needs it.
Bytes payload_of(const Bytes& list, bool checksum = false) {
    FrameParameters parameters = payload_frame_parameters(3);
    parameters.checksum_flag = checksum;
    return payload_from_entry_list(list, parameters);
}

Bytes sound_payload() {
    return payload_of(entry_list_bytes(small_bundle()));
}

// length must not exceed bytes.size(), because nothing checks the end iterator before the copy.
Bytes prefix(const Bytes& bytes, size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Strips the 3 header bytes and the 12 trailer bytes, so the payload must hold at least these 15.
Bytes frame_of(const Bytes& payload) {
    return Bytes(payload.begin() + PAYLOAD_HEADER_BYTES, payload.end() - PAYLOAD_TRAILER_BYTES);
}

// The bytes come in by value, so the caller's sound payload stays unchanged and can serve the next
// case. The offset must lie inside them.
Bytes with_byte(Bytes bytes, size_t offset, unsigned char value) {
    bytes[offset] = value;
    return bytes;
}

// A valid frame's blocks behind a hand-made frame header.
Bytes with_frame_header(const Bytes& header) {
    Bytes frame = frame_of(sound_payload());
    Bytes made = header;
    // The given header replaces the frame's own first 6 bytes and may differ from them in length:
    // the dictionary ID case passes 7 bytes, and the blocks then start one byte later.
    made.insert(made.end(), frame.begin() + FRAME_HEADER_BYTES, frame.end());
    return payload_around_frame(made);
}

// Writes the list by hand, because the size field of the entry at index which must disagree with
// the content behind it. The contents keep their true length, so a reader that believes a huge
// size takes the rest of the list for content and runs out of frame. Sizes such as 2^64-1 also
// wrap around in a sum that is not checked.
Bytes list_with_size(size_t which, uint64_t size) {
    std::vector<MemoryEntry> entries = small_bundle();
    Bytes list;
    for (size_t i = 0; i < entries.size(); ++i) {
        Bytes head = entry_record_head(entries[i].name,
                                       i == which ? size : entries[i].bytes.size());
        list.insert(list.end(), head.begin(), head.end());
        list.insert(list.end(), entries[i].bytes.begin(), entries[i].bytes.end());
    }
    // The terminator is a 16-bit zero unit where the next name would begin. These two bytes alone
    // make the empty list among the cases.
    list.insert(list.end(), {0, 0});
    return list;
}

// The long name goes in last, so a reader gets through four sound entries before it meets the
// fault.
Bytes list_with_name_of(size_t units) {
    std::vector<MemoryEntry> entries = small_bundle();
    entries.push_back({std::u16string(units, u'n'), {'x'}});
    return entry_list_bytes(entries);
}

// The entry list already ends in its terminator, so extra lands behind it, where a reader that
// stops at the terminator would not look.
Bytes list_then(const Bytes& extra) {
    Bytes list = entry_list_bytes(small_bundle());
    list.insert(list.end(), extra.begin(), extra.end());
    return list;
}

Bytes with_byte_behind(Bytes bytes) {
    bytes.push_back(0);
    return bytes;
}

// A trailer is a 4-byte zero field and an 8-byte length, 12 bytes in all. A sound one holds 0 and
// the payload's size less 8, which is the number of bytes ahead of the length field. Both values
// are parameters, so a case can damage one and keep the other right.
Bytes with_trailer(const Bytes& payload, uint32_t zero_field, uint64_t length_field) {
    Bytes damaged = prefix(payload, payload.size() - PAYLOAD_TRAILER_BYTES);
    // Puts 12 zero bytes back in place of the old trailer, so both writes below stay inside the
    // buffer and the payload keeps the size from which callers work out length_field.
    damaged.resize(payload.size());
    write_u32(damaged.data() + damaged.size() - PAYLOAD_TRAILER_BYTES, zero_field);
    write_u64(damaged.data() + damaged.size() - 8, length_field);
    return damaged;
}

// The section header of the payload in a packed image.
unsigned char* payload_section_header(Bytes& image) {
    PeLayout layout = read_pe_layout(image.data(), image.size());
    // Takes the payload's section to be the last one in the table. The pointer leads into the
    // image's own buffer, so it must not be used after the image is resized.
    return image.data() + layout.section_table_offset +
           (layout.sections.size() - 1) * SECTION_HEADER_BYTES;
}

// The payload can be any bytes, even two of the header's three, since each fault has to sit in an
// otherwise whole executable.
Bytes packed(const Bytes& payload) {
    return pack_image(build_synthetic_pe({}), payload);
}

// Changes only the length that the section header claims; the payload's bytes stay in the file.
// With a delta of 12 and longer false, the trailer falls outside the claimed length, and the
// reader finds 0 bytes behind the frame.
Bytes with_section_length(uint64_t delta_from_payload, bool longer) {
    Bytes payload = sound_payload();
    Bytes image = packed(payload);
    unsigned char* header = payload_section_header(image);
    uint64_t length = longer ? payload.size() + delta_from_payload
                             : payload.size() - delta_from_payload;
    write_u32(header + SECTION_VIRTUAL_SIZE_OFFSET, static_cast<uint32_t>(length));
    return image;
}

// The packed image with one field of its payload descriptor changed by delta.
Bytes with_descriptor_field(size_t field_offset, int64_t delta) {
    Bytes image = packed(sound_payload());
    size_t descriptor_bytes = 0;
    unsigned char* field = &image[find_descriptor_offset(image, &descriptor_bytes)] + field_offset;
    // A negative delta works through unsigned wraparound: -1 becomes 2^64-1, and adding that takes
    // one off the field.
    write_u64(field, read_u64(field) + static_cast<uint64_t>(delta));
    return image;
}

// The message is a part of the expected error line, not always all of it: some cases give only its
// start, others only its end.
struct DamageCase {
    std::string label;
    Bytes image;  // the whole packed executable
    std::string message;
    bool past_the_list;  // found behind the entry list
};

// Each case starts from sound bytes and brings in one fault, so the message can be put down to
// that fault.
std::vector<DamageCase> damage_cases() {
    const Bytes payload = sound_payload();
    const Bytes frame = frame_of(payload);
    const Bytes list = entry_list_bytes(small_bundle());
    // Used alone where the decoder finds the fault, which leaves the words behind the colon open.
    const std::string damaged = "the payload is damaged: ";
    // Not to be confused with short_frame below: here the frame itself is incomplete, while there
    // it decodes to its end but the list inside lacks its terminator or some promised content.
    const std::string cut = "the payload is damaged: it ends inside its frame";
    const std::string descriptor =
        "the stub is damaged: its payload descriptor does not name the payload section";
    const std::string short_frame =
        "the payload is damaged: its frame ends before its entry list does";
    // Offsets count from the payload's start: the header fills 0 to 2, so offset 3 is the first
    // byte of the frame's magic, and 3 + 6 + 2 = 11 is the third byte behind the frame header. For
    // a payload of N bytes the right trailer length is N - 8, hence N - 9 for one less. Shortening
    // the section by half the frame plus the trailer ends the payload inside its frame. Cutting
    // the file instead leaves the section header's length as it was, yet must give the same
    // message.
    std::vector<DamageCase> cases = {
        // The header.
        {"header ZBX", packed(with_byte(payload, 2, 'X')), "the payload has no \"ZBQ\" header",
         false},
        {"header only in part", packed(prefix(payload, 2)), "the payload has no \"ZBQ\" header",
         false},
        {"frame magic damaged", packed(with_byte(payload, 3, 0x29)), damaged, false},
        // The frame header's descriptor and window.
        {"reserved descriptor bit", packed(with_frame_header({0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x88})),
         damaged, false},
        {"dictionary ID 42", packed(with_frame_header({0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x88, 42})),
         damaged, false},
        {"window 2^41", packed(with_frame_header({0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xF8})), damaged,
         false},
        // A cut frame.
        {"cut behind the header", packed(prefix(payload, PAYLOAD_HEADER_BYTES)), cut, false},
        {"cut behind the frame header",
         packed(prefix(payload, PAYLOAD_HEADER_BYTES + FRAME_HEADER_BYTES)), cut, false},
        {"cut in the middle", packed(prefix(payload, payload.size() / 2)), cut, false},
        {"cut one byte before the frame's end",
         packed(prefix(payload, payload.size() - PAYLOAD_TRAILER_BYTES - 1)), cut, false},
        // A damaged frame (and below: a content byte under a checksum).
        {"first block header damaged",
         packed(with_byte(payload, PAYLOAD_HEADER_BYTES + FRAME_HEADER_BYTES + 2, 0xFF)), damaged,
         false},
        // Entry list faults.
        {"entry of size 2^63", packed(payload_of(list_with_size(1, uint64_t{1} << 63))),
         short_frame, false},
        {"entry of size 2^64-1", packed(payload_of(list_with_size(0, ~uint64_t{0}))), short_frame,
         false},
        {"list without its terminator", packed(payload_of(prefix(list, list.size() - 2))),
         short_frame, false},
        {"name without its terminator", packed(payload_of(Bytes{'a', 0, 'p', 0, 'p', 0})),
         short_frame, false},
        {"no list at all", packed(payload_of(Bytes{})), short_frame, false},
        {"name of 1024 units", packed(payload_of(list_with_name_of(ENTRY_NAME_MAX_UNITS + 1))),
         "the payload is damaged: an entry name is longer than 1023 units", false},
        {"list of the terminator only", packed(payload_of(Bytes{0, 0})),
         "the payload is damaged: its entry list is empty", true},
        {"frame holding more than the list", packed(payload_of(list_then({'x', 'y'}))),
         "the payload is damaged: its frame holds more than its entry list", true},
        // Trailer faults.
        {"no trailer", packed(prefix(payload, payload.size() - PAYLOAD_TRAILER_BYTES)),
         "0 bytes follow its frame instead of the 12-byte trailer", true},
        {"trailer cut by one byte", packed(prefix(payload, payload.size() - 1)),
         "11 bytes follow its frame instead of the 12-byte trailer", true},
        {"one byte behind the trailer", packed(with_byte_behind(payload)),
         "13 bytes follow its frame instead of the 12-byte trailer", true},
        {"trailer length one less", packed(with_trailer(payload, 0, payload.size() - 9)),
         "its trailer does not hold 0 and the payload's length less 8", true},
        {"trailer's zero field set", packed(with_trailer(payload, 1, payload.size() - 8)),
         "its trailer does not hold 0 and the payload's length less 8", true},
        // The section that locates the payload: its length, and the file behind it.
        {"section longer than its data", with_section_length(4096, true),
         "the .zorble section is damaged: its payload is longer than its data", false},
        {"section short by the trailer", with_section_length(PAYLOAD_TRAILER_BYTES, false),
         "0 bytes follow its frame instead of the 12-byte trailer", true},
        {"section short by half its frame",
         with_section_length(frame.size() / 2 + PAYLOAD_TRAILER_BYTES, false), cut, false},
        {"file cut inside the section",
         prefix(packed(payload), packed(payload).size() - payload.size() / 2), cut, false},
        {"no payload section", build_synthetic_pe({}),
         "not a packed executable: it has no .zorble section", false},
        // The descriptor, which the launcher follows and the packer's reader does not.
        {"descriptor length one less", with_descriptor_field(PAYLOAD_DESCRIPTOR_LENGTH_OFFSET, -1),
         descriptor, true},
        {"descriptor address one page on", with_descriptor_field(PAYLOAD_DESCRIPTOR_RVA_OFFSET, 4096),
         descriptor, true},
    };
    // Under a content checksum, a changed content byte is found before anything is listed.
    Bytes checked = payload_of(list, true);
    // Counting 40 bytes back from the trailer reaches past the checksum that closes the frame and
    // into the stored content. The exclusive or flips one bit, so the byte differs whatever value
    // it had.
    cases.push_back({"content byte changed under a checksum",
                     packed(with_byte(checked, checked.size() - PAYLOAD_TRAILER_BYTES - 40,
                                      checked[checked.size() - PAYLOAD_TRAILER_BYTES - 40] ^ 0x01)),
                     damaged, false});
    return cases;
}

// Temporary files the packer left below folder.
size_t leftover_temporaries(const fs::path& folder) {
    // The error_code overload matters: a refused extraction may leave no folder at all, and the
    // iterator then starts at its end and the count is 0 instead of an exception. The rfind from
    // position 0 tests for a name that starts with the prefix.
    size_t left = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        left += entry.path().filename().string().rfind("zorble-pack-", 0) == 0 ? 1 : 0;
    return left;
}
}  // namespace

// Runs all three commands on the same file and holds them to the same message, so list and extract
// may not accept what verify refuses.
TEST(DamagedPayload, ListExtractAndVerifyEachEndWithOneLineAndStatusOne) {
    TempDir temp;
    int number = 0;
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.label);
        // The running number gives each case its own executable and output folder, so nothing an
        // earlier case left behind can be counted against a later one.
        fs::path exe = temp.path() / ("damaged" + std::to_string(++number) + ".exe");
        fs::path box = temp.path() / ("box" + std::to_string(number));
        write_file(exe, c.image);
        ToolRun list = run_tool(temp.path(), "list " + exe.string());
        ToolRun extract = run_tool(temp.path(), "extract " + exe.string() + " " + box.string());
        ToolRun verify = run_tool(temp.path(), "verify " + exe.string());
        // One verdict, for damage past the entry list too.
        expect_one_error_line_after_output(list, c.message);  // the identity lines come first
        expect_one_error_line(extract, c.message);
        expect_one_error_line(verify, c.message);
        // A refused extraction must also clear away what it had begun to write, which matters most
        // where the fault shows up only after some entries.
        EXPECT_EQ(0u, leftover_temporaries(box));
    }
}

// The same bytes undamaged: what every case above changes is read as sound.
TEST(DamagedPayload, TheUndamagedPayloadIsSound) {
    TempDir temp;
    fs::path exe = temp.path() / "sound.exe";
    // Goes through the same packing as the damage cases, so a failure here means that their
    // refusals prove nothing about the damage.
    write_file(exe, packed(sound_payload()));
    EXPECT_EQ(0, run_tool(temp.path(), "list " + exe.string()).status);
    EXPECT_EQ(
        0, run_tool(temp.path(), "extract " + exe.string() + " " + (temp.path() / "box").string())
               .status);
    ToolRun verify = run_tool(temp.path(), "verify " + exe.string());
    EXPECT_EQ(0, verify.status) << verify.err;
    EXPECT_NE(std::string::npos, verify.out.find(": sound, 4 entries, 8103 bytes")) << verify.out;
    // Reading one file back checks content as well as status, and its path shows that the
    // backslashes in the entry name became folders.
    EXPECT_EQ(sample_bytes(4096, 2),
              read_file(temp.path() / "box" / "data" / "sub" / "values.bin"));
}
