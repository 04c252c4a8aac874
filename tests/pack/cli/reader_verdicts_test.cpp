// The readers' wrong verdicts that fuzzing found, as one table of reproducers: each case
// is made here from a sample the packer packed (or an entry list embedded as it is), and
// list, verify and extract must all give it the one verdict — status 1 and the one line —
// where before some called it sound or ended with 0.
#include <gtest/gtest.h>

#include <fstream>

#include "format/payload_descriptor_layout.h"
#include "format/payload_format.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/frame_series.h"
#include "pack/bundle/payload_writer.h"
#include "pack/files/byte_order.h"
#include "pack/image/descriptor_search.h"
#include "pack/image/payload_location.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;

// Every run in both tests gets these two limits, 512 MiB and 20 seconds, since a reader that
// misjudges a damaged file may also loop or allocate without end.
constexpr unsigned long long MEMORY_LIMIT_BYTES = 512ull << 20;
constexpr int TIME_LIMIT_SECONDS = 20;
constexpr size_t FORM_BYTE_OFFSET = 14;  // in the marker: 2 has the launch settings
// The flags are one 32-bit value, so the field behind them starts 4 bytes on. Like the offsets
// passed to with_u32_at, it counts from the start of the descriptor, not of the image.
constexpr size_t UNPACKED_KIB_OFFSET = PAYLOAD_DESCRIPTOR_FLAGS_OFFSET + 4;
// The expected line prints this bit as 0x8, so the constant and that case's text have to change
// together.
constexpr uint32_t UNKNOWN_FLAG = 0x8;
// Ends in a blank because the cases append the rest of the sentence to it directly.
const std::string DAMAGED_DESCRIPTOR = "the stub is damaged: its payload descriptor ";

// Searches again on each call, so the mutators need no offset handed to them and work on any image
// with a descriptor. It uses EXPECT because gtest's ASSERT macros can't stand in a function that
// returns a value.
size_t descriptor_offset(const Bytes& image) {
    DescriptorSearch found = search_payload_descriptor(image);
    EXPECT_EQ(DescriptorSearch::FOUND, found.outcome);
    return found.offset;
}

// Takes the image by value, so one packed sample can serve several cases unchanged. Bits are set
// before others are cleared, so a bit named in both masks ends up 0. With set 0x8 and cleared 0,
// flags of 0x1 become 0x9.
Bytes with_flags(Bytes image, uint32_t set, uint32_t cleared) {
    unsigned char* flags = image.data() + descriptor_offset(image) + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET;
    write_u32(flags, (read_u32(flags) | set) & ~cleared);
    return image;
}

// descriptor_field is a byte offset from the start of the descriptor. The four bytes there are
// replaced whole, whatever they held.
Bytes with_u32_at(Bytes image, size_t descriptor_field, uint32_t value) {
    write_u32(image.data() + descriptor_offset(image) + descriptor_field, value);
    return image;
}

// Changes the marker's form and leaves the settings behind it in place. A cache pack marked 1
// therefore still has its spec, flags and id where the launcher reads them, which is the
// contradiction its case needs.
Bytes with_form_byte(Bytes image, unsigned char form) {
    image[descriptor_offset(image) + FORM_BYTE_OFFSET] = form;
    return image;
}

// Puts in a spec without going through pack's own checks. It has to be shorter than
// TARGET_SPEC_CAPACITY_UNITS, so that at least one zero unit remains to end it.
Bytes with_spec(Bytes image, const std::u16string& spec) {
    unsigned char* room = image.data() + descriptor_offset(image) + PAYLOAD_DESCRIPTOR_SPEC_OFFSET;
    // The whole room is zeroed first, at 2 bytes a unit. Otherwise the tail of a longer old spec
    // would stay behind the new NUL, and the readers would report that instead of the unfit name.
    std::fill(room, room + 2 * TARGET_SPEC_CAPACITY_UNITS, 0);
    for (size_t i = 0; i < spec.size(); ++i)
        write_u16(room + 2 * i, spec[i]);
    return image;
}

// A unit left behind the spec's NUL, as no pack writes it.
Bytes with_unit_behind_spec(Bytes image) {
    // Writes to the last unit of the room, at byte 2 * (capacity - 1). The packed spec and its NUL
    // stay as they are, so the spec still reads the same and just the tail is wrong.
    unsigned char* room = image.data() + descriptor_offset(image) + PAYLOAD_DESCRIPTOR_SPEC_OFFSET;
    write_u16(room + 2 * (TARGET_SPEC_CAPACITY_UNITS - 1), u'x');
    return image;
}

// exe must be a packed file already on disk, because the payload is located through a stream and
// the image is then read separately. The last byte belongs to the trailer, so the frames in front
// of it still decode to the whole entry list and the fault shows after the last entry.
Bytes with_last_trailer_byte_changed(const fs::path& exe) {
    std::ifstream file(exe, std::ios::binary);
    PayloadLocation location = find_payload_section(file);
    Bytes image = read_file(exe);
    // XOR with 1 flips one bit, so the byte differs from before whatever it held; storing a fixed
    // value could leave it the same.
    image[static_cast<size_t>(location.file_offset + location.length - 1)] ^= 0x01;
    return image;
}

// Turns the first "run_code" in the module into "run_cod3". The length stays the same, so nothing
// else in the PE file moves and the module remains a valid DLL that lacks the export.
Bytes with_run_code_renamed(Bytes module) {
    const std::string name = "run_code";
    auto at = std::search(module.begin(), module.end(), name.begin(), name.end());
    EXPECT_NE(module.end(), at);
    *(at + 7) = '3';
    return module;
}

// "ZBQ", a first frame with zstd's content checksum and a second without, the trailer.
Bytes payload_of_mixed_frames(const Bytes& entry_list) {
    // Both frames start from the same parameters and differ in the checksum flag alone, so the mix
    // of checksums is the one thing left to refuse.
    FrameParameters checked = payload_frame_parameters(3);
    checked.checksum_flag = true;
    FrameParameters unchecked = payload_frame_parameters(3);
    // With an odd size the second frame takes the extra byte: 7 bytes split into 3 and 4. The
    // split may fall inside an entry, as the entry list is the two frames' output joined.
    size_t half = entry_list.size() / 2;
    Bytes payload(PAYLOAD_HEADER, PAYLOAD_HEADER + PAYLOAD_HEADER_BYTES);
    Bytes first = compress_sized_frame(checked, entry_list.data(), half);
    Bytes second = compress_sized_frame(unchecked, entry_list.data() + half, entry_list.size() - half);
    payload.insert(payload.end(), first.begin(), first.end());
    payload.insert(payload.end(), second.begin(), second.end());
    // resize fills the trailer with zeros, and its last 8 bytes then get the payload's length less
    // 8. For a length of 5000 they start at offset 4992 and hold 4992. With a wrong value here the
    // readers could report the trailer instead of the frames.
    size_t length = payload.size() + PAYLOAD_TRAILER_BYTES;
    payload.resize(length, 0);
    write_u64(payload.data() + length - 8, length - 8);
    return payload;
}

// One reproducer, with its file already written when the Case is made. mutation is the text gtest
// shows when a check on this case fails.
struct Case {
    std::string mutation;
    fs::path exe;
    std::string line;  // what the one error line holds, after "zorble-pack: "
};

// Holds the sources to pack and the helpers that turn them into files in work. gtest makes a new
// fixture for each test, so a file packed by one test has to be packed again by another that needs
// it.
class ReaderVerdicts : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the bodies may rely on stub
        // being set.
        std::optional<fs::path> found = test_stub_path();
        if (!found)
            GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB";
        stub = *found;
        work = temp.path();
        // Kept in memory as well as on disk, because the embedded entry lists need the module's
        // bytes without a pack run.
        main_module = run_code_dll_bytes(4000, 1);
        write_file(work / "app" / "main.dll", main_module);
        write_file(work / "app" / "sub" / "data.txt", sample_bytes(300, 2));
        write_file(work / "program" / "main.exe", build_synthetic_module({}));
    }
    // The sample packed with options; it must be sound as packed.
    Bytes packed(const std::string& name, const std::string& app, const std::string& main,
                 const std::string& options) {
        // The exe stays in work under this name, and later steps read it back from there, as with
        // dll.exe and cache.exe. A name used again by written or embedded would overwrite it.
        fs::path exe = work / (name + ".exe");
        ToolRun pack = run_tool(work, "pack " + (work / app).string() + " --main " + main + " -o " +
                                          exe.string() + " --stub " + stub.string() +
                                          " --quiet --level 3 " + options);
        EXPECT_EQ(0, pack.status) << pack.err;
        // Verifying before any change shows that an error reported later comes from the mutation
        // and not from the sample.
        ToolRun verify = run_tool(work, "verify " + exe.string());
        EXPECT_EQ(0, verify.status) << name << ": " << verify.err;
        return read_file(exe);
    }
    // Puts the payload behind the stub with the embed command, which is expected to take it with
    // status 0 even where the readers must refuse it. That gives payloads that pack would not
    // write.
    fs::path embedded(const std::string& name, const Bytes& payload) {
        fs::path file = work / (name + ".bin");
        fs::path exe = work / (name + ".exe");
        write_file(file, payload);
        EXPECT_EQ(0, run_tool(work, "embed " + file.string() + " -o " + exe.string() + " --stub " +
                                        stub.string())
                         .status);
        return exe;
    }
    // Builds the entry list straight from the given names and bytes, so names that clash, are too
    // long or name a device get into a well-formed payload.
    fs::path embedded_entries(const std::string& name, const std::vector<MemoryEntry>& entries) {
        return embedded(name, payload_from_entry_list(entry_list_bytes(entries),
                                                      payload_frame_parameters(3)));
    }
    // Stores a changed image under its own name, which leaves the sample it came from untouched on
    // disk.
    fs::path written(const std::string& name, const Bytes& image) {
        fs::path exe = work / (name + ".exe");
        write_file(exe, image);
        return exe;
    }
    // Packs and writes every file when called, so it needs SetUp to have run. The samples come
    // first because the table is built from them.
    std::vector<Case> cases() {
        // Has the default spec, which names a new directory per run, and no payload id. Setting
        // the cache flag or an id of 1 therefore contradicts the rest of its descriptor.
        Bytes dll = packed("dll", "app", "main.dll", "");
        Bytes program = packed("program", "program", "main.exe", "");
        // Its spec names one directory for all runs, so clearing the cache flag alone makes the
        // mode and the spec disagree.
        Bytes cache = packed("cache", "app", "main.dll", "--cache");
        // Has a spec of its own with a {PID} in it, which the spec cases overwrite or extend. The
        // replacements also end in a per-run token, so the mode still fits and the device name is
        // what remains to report.
        Bytes spec = packed("spec", "app", "main.dll", "--target-dir {TEMP}/app_{PID}");
        // Ten bytes that are no PE file: the wrong first entry in one case and a harmless further
        // entry in others.
        const Bytes data = sample_bytes(10, 3);
        // Each file should have one fault, or the three commands could stop at different ones.
        // Some numbers are picked to be just wrong enough: an unpacked size of 1 KiB can't fit two
        // files of 4000 and 300 bytes, and a component of 256 units is one over the limit of 255.
        // In the clash of 'a' and 'A\b.txt', the first is a file and the second needs a folder of
        // that name once letter case is ignored.
        return {
            {"the program bit cleared over a program",
             written("program-bit-cleared", with_flags(program, 0, LAUNCH_FLAG_PROGRAM_MODE)),
             "the executable loads its main module as a DLL, but the first entry is a program"},
            {"the program bit set over a DLL",
             written("program-bit-set", with_flags(dll, LAUNCH_FLAG_PROGRAM_MODE, 0)),
             "the executable starts its main module as a program, but the first entry is a DLL"},
            {"an unknown flag bit", written("unknown-flag", with_flags(dll, UNKNOWN_FLAG, 0)),
             DAMAGED_DESCRIPTOR + "has the unknown launch flags 0x8"},
            {"an unpacked size that is not the entry list's",
             written("unpacked-size", with_u32_at(dll, UNPACKED_KIB_OFFSET, 1)),
             "the stub is damaged: its unpacked size of 1 KiB is not the entry list's"},
            {"the cache flag over the default per-run spec",
             written("cache-per-run", with_flags(dll, LAUNCH_FLAG_CACHE_MODE, 0)),
             DAMAGED_DESCRIPTOR + "chooses cache mode with a spec that names a new directory per run"},
            {"the cache flag over a --target-dir per-run spec",
             written("cache-spec-per-run", with_flags(spec, LAUNCH_FLAG_CACHE_MODE, 0)),
             DAMAGED_DESCRIPTOR + "chooses cache mode with a spec that names a new directory per run"},
            {"the cache flag cleared in cache mode",
             written("cache-cleared", with_flags(cache, 0, LAUNCH_FLAG_CACHE_MODE)),
             DAMAGED_DESCRIPTOR + "chooses fresh mode with a spec that names one directory for every run"},
            {"a payload id outside cache mode",
             written("id-fresh", with_u32_at(dll, PAYLOAD_DESCRIPTOR_ID_OFFSET, 1)),
             DAMAGED_DESCRIPTOR + "has a payload id outside cache mode"},
            {"form byte 2 to 1 hiding cache settings", written("form-one", with_form_byte(cache, 1)),
             DAMAGED_DESCRIPTOR + "is marked as the form without launch settings, but settings "
                                  "stand where the launcher reads them"},
            {"a unit behind the spec's end", written("spec-tail", with_unit_behind_spec(spec)),
             DAMAGED_DESCRIPTOR + "has bytes behind the end of its target-directory spec"},
            {"spec {TEMP}\\NUL.{PID}", written("spec-nul", with_spec(spec, u"{TEMP}\\NUL.{PID}")),
             "the stub is damaged: its target-directory spec '{TEMP}\\NUL.{PID}' is unfit: the "
             "device name 'NUL'"},
            {"spec {TEMP}\\COM1.{RANDOM}",
             written("spec-com1", with_spec(spec, u"{TEMP}\\COM1.{RANDOM}")),
             "is unfit: the device name 'COM1'"},
            {"spec {TEMP}\\x\\LPT\u00B3.{PID}",
             written("spec-lpt3", with_spec(spec, u"{TEMP}\\x\\LPT\u00B3.{PID}")),
             "is unfit: the device name 'LPT\u00B3'"},
            {"a trailer byte changed (past the entry list)",
             written("trailer", with_last_trailer_byte_changed(work / "dll.exe")),
             "the payload is damaged: its trailer does not hold 0 and the payload's length less 8"},
            {"a first entry that is no PE file",
             embedded_entries("no-pe", {{u"main.dll", data}}),
             "the first entry is not a Windows program or DLL: no MZ signature"},
            {"a DLL whose run_code export is renamed",
             embedded_entries("no-run-code", {{u"main.dll", with_run_code_renamed(main_module)}}),
             "the first entry is a DLL without a run_code export"},
            {"a file and a folder of one name",
             embedded_entries("file-folder", {{u"main.dll", main_module}, {u"a", data},
                                              {u"A\\b.txt", data}}),
             "the payload is damaged: the entry 'A\\b.txt' can't be written: it and the entry 'a' "
             "clash: a file and a folder of one name, letter case aside"},
            {"names equal but for letter case",
             embedded_entries("letter-case", {{u"main.dll", main_module}, {u"Data.txt", data},
                                              {u"DATA.TXT", data}}),
             "the payload is damaged: the entry 'DATA.TXT' can't be written: it and the entry "
             "'Data.txt' clash: their names differ only in letter case"},
            {"a component of 256 units",
             embedded_entries("long-component",
                              {{u"main.dll", main_module}, {std::u16string(256, u'n'), data}}),
             "can't be written: its name has a component of more than 255 UTF-16 units (256)"},
            {"a device name with a superscript digit",
             embedded_entries("superscript", {{u"main.dll", main_module}, {u"COM\u00B9.txt", data}}),
             "can't be written: its name has the device name 'COM\u00B9'"},
            {"one frame with a content checksum, one without",
             embedded("mixed-frames", payload_of_mixed_frames(entry_list_bytes(
                                          {{u"main.dll", main_module}, {u"data.bin", data}}))),
             "the payload is damaged: 1 of its 2 frames carry a content checksum, the others none"},
        };
    }
    // work is this directory's path, so temp has to live as long as the fixture.
    TempDir temp;
    fs::path work, stub;
    Bytes main_module;
};
}  // namespace

// Runs the three commands on each file and compares their errors with the expected line and with
// one another.
TEST_F(ReaderVerdicts, ListVerifyAndExtractGiveEachFindingOneVerdict) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.mutation);
        // The file stems differ from case to case, so an extraction can't meet a folder left by an
        // earlier one.
        fs::path box = work / ("box-" + c.exe.stem().string());
        ToolRun list = run_tool_bounded(work, "list " + c.exe.string(), MEMORY_LIMIT_BYTES,
                                        TIME_LIMIT_SECONDS);
        ToolRun verify = run_tool_bounded(work, "verify " + c.exe.string(), MEMORY_LIMIT_BYTES,
                                          TIME_LIMIT_SECONDS);
        ToolRun extract = run_tool_bounded(work, "extract " + c.exe.string() + " " + box.string(),
                                           MEMORY_LIMIT_BYTES, TIME_LIMIT_SECONDS);
        expect_one_error_line(verify, c.line);
        expect_one_error_line(extract, c.line);
        // list has printed its findings on the descriptor and main module by the time it fails, so
        // output before the error is allowed here, unlike for verify and extract.
        expect_one_error_line_after_output(list, c.line);
        // Some expected lines are just a part of the message, such as "is unfit: the device name
        // 'COM1'". Comparing the whole error output catches commands that agree on that part and
        // differ in the rest.
        EXPECT_EQ(verify.err, extract.err);
        EXPECT_EQ(verify.err, list.err);
        // Every line list printed is whole, the main module's included.
        EXPECT_TRUE(list.out.empty() || list.out.back() == '\n') << list.out;
        // The leading newline makes this a match at the start of a line. It also rejects empty
        // output, which the check before it lets through.
        EXPECT_NE(std::string::npos, list.out.find("\nmain module: ")) << list.out;
    }
}

// list prints the verdicts on the descriptor and the main module before the entries, but
// takes them from its one read of the payload: a cache pack whose trailer is damaged shows
// the payload id found wrong and the first entry judged, then the entries it walked; a
// payload that fails on the first entry's name has its main module decoded as far as needed.
TEST_F(ReaderVerdicts, ListShowsTheVerdictsOfItsOneReadBeforeTheEntries) {
    (void)packed("cache", "app", "main.dll", "--cache");
    // Written under a second name, so cache.exe itself stays sound.
    fs::path trailer = written("cache-trailer", with_last_trailer_byte_changed(work / "cache.exe"));
    // The name is refused for its control character U+0001, while the bytes under it are a good
    // DLL. list must still name the module's kind, which takes decoding past the bad name.
    fs::path first_name = embedded_entries(
        "first-name", {{u"main\u0001.dll", main_module}, {u"data.bin", sample_bytes(10, 3)}});
    struct ListCase {
        const char* what;
        fs::path exe;
        std::vector<std::string> lines;  // each must stand in the output as a whole line
        bool lists_entries;
        std::string error;
    };
    // The two cases fail at opposite ends of the payload: one behind the last entry, so the rows
    // are expected, the other at the first name, so they are not.
    const ListCase cases[] = {
        {"cache pack, trailer damaged", trailer,
         {"main module: DLL (run_code)", "target directory: damaged (the stub is damaged: its payload id "},
         true, "the payload is damaged: its trailer does not hold 0 and the payload's length less 8"},
        {"first entry's name refused", first_name,
         {"main module: DLL (run_code)", "progress: auto"}, false,
         "can't be written: its name has a control character"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun list = run_tool_bounded(work, "list " + c.exe.string(), MEMORY_LIMIT_BYTES,
                                        TIME_LIMIT_SECONDS);
        expect_one_error_line_after_output(list, c.error);
        // The newline in front ties the text to the start of a line and leaves its end open, so
        // the damaged-directory text can stop before the id itself.
        for (const std::string& line : c.lines)
            EXPECT_NE(std::string::npos, list.out.find("\n" + line)) << list.out;
        size_t main_line = list.out.find("\nmain module: ");
        // Matches the end of a row, from the blanks behind the size to the newline, so the same
        // name inside a message does not count.
        size_t entry_line = list.out.find("  sub\\data.txt\n");
        EXPECT_EQ(c.lists_entries, entry_line != std::string::npos) << list.out;
        // Compared just when a row is expected: npos is the largest value and would pass as
        // "later" without any row.
        if (c.lists_entries)
            EXPECT_LT(main_line, entry_line) << list.out;
        // The total would present the list as complete, so it must be absent once the payload has
        // failed.
        EXPECT_EQ(std::string::npos, list.out.find(" entries, ")) << "a total after damage: " << list.out;
    }
}
