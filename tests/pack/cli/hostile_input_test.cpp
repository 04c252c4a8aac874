// The packer's readers under damaged and hostile input, each case made from a packed
// sample and run as a process under a memory and time limit: one error line, status 1,
// and nothing written outside the folder that extract is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/payload_writer.h"
#include "pack/files/byte_order.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_placement.h"
#include "pack/resources/resource_tree.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Enough for zstd's 128 MiB window and the packer's buffers; far below what the damaged
// sizes would take (4 GiB and more).
constexpr unsigned long long MEMORY_LIMIT_BYTES = 512ull << 20;
constexpr int TIME_LIMIT_SECONDS = 20;
constexpr size_t ICON_IMAGE_BYTES = 64 * 1024;
// The offset is a multiple of 0x1000, so it is not wrong for its alignment, only for lying almost
// 4 GiB into a far smaller file.
constexpr uint32_t FAR_OFFSET = 0xFFFFF000;
// In a resource table entry this bit says that the offset leads to another table; without it the
// offset leads to a data entry.
constexpr uint32_t HIGH_BIT = 0x80000000;
constexpr size_t TABLE_BYTES = 16;
constexpr size_t ENTRY_BYTES = 8;
constexpr size_t NUMBERED_COUNT_OFFSET = 14;
const std::string CANARY_TEXT = "the canary beside the folder";

using Bytes = std::vector<unsigned char>;

// An .ico of count entries that all name the one PNG image of image_bytes behind them.
Bytes icon_file(size_t count, size_t image_bytes) {
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The file is a 6-byte header, 16 bytes for each entry, then the image. The header's count has
    // 16 bits, so count must not exceed 65535.
    Bytes icon(6 + 16 * count, 0);
    write_u16(icon.data() + 2, 1);
    write_u16(icon.data() + 4, count);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* entry = icon.data() + 6 + 16 * i;
        entry[0] = entry[1] = 32;
        write_u16(entry + 6, 32);
        write_u32(entry + 8, image_bytes);
        // At this point icon holds only the header and the entries, so its size is the offset
        // where the image will start: 22 for one entry. Appending the image before this loop would
        // make every offset wrong.
        write_u32(entry + 12, icon.size());
    }
    icon.insert(icon.end(), PNG_SIGNATURE, PNG_SIGNATURE + 8);
    // image_bytes includes the 8 signature bytes, so it must be at least 8 or the resize would cut
    // the signature. The rest is filler, and only the signature marks the image as PNG.
    icon.resize(6 + 16 * count + image_bytes, 0x5A);
    return icon;
}

// Where the resource directory of image lies in the file, and its size.
std::pair<size_t, uint32_t> resource_directory(const Bytes& image) {
    PeLayout layout = read_pe_layout(image.data(), image.size());
    DataDirectory directory = layout.directory(RESOURCE_DIRECTORY_INDEX);
    std::optional<uint64_t> at = file_offset_of_rva(layout, directory.rva, directory.size);
    // A fatal assertion can't be used in a function that returns a value, so a failed lookup is
    // recorded here and offset 0 goes back to the caller.
    EXPECT_TRUE(at.has_value());
    return {static_cast<size_t>(at.value_or(0)), directory.size};
}

// Three full tables, each entry of one leading to the same next one: a directory of a few
// dozen kilobytes that names billions of resources, each data_bytes long.
Bytes with_shared_resource_tables(Bytes image, uint32_t data_bytes) {
    PeLayout layout = read_pe_layout(image.data(), image.size());
    auto [at, size] = resource_directory(image);
    // This is the largest count for which three tables and one 16-byte data entry fit. A directory
    // of 65536 bytes gives (65536 - 64) / 24 = 2728 entries, tables of 21840 bytes and the data
    // entry at 65520. That makes 2728 cubed, about 20 billion, paths. A directory under 64 bytes
    // would wrap the unsigned subtraction.
    size_t count = std::min<size_t>(0xFFFF, (size - 3 * TABLE_BYTES - 16) / (3 * ENTRY_BYTES));
    size_t table_bytes = TABLE_BYTES + count * ENTRY_BYTES;
    // Clearing the old directory also sets the count of named entries in each new table to 0, so
    // only the numbered entries written below are read.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
              image.begin() + static_cast<std::ptrdiff_t>(at + size), 0);
    for (size_t level = 0; level < 3; ++level) {
        unsigned char* table = image.data() + at + level * table_bytes;
        write_u16(table + NUMBERED_COUNT_OFFSET, count);
        // Offsets count from the start of the directory. Levels 0 and 1 lead to the next table and
        // carry the high bit; level 2 leads to the data entry behind the last table and doesn't.
        uint32_t target = static_cast<uint32_t>((level + 1) * table_bytes) |
                          (level < 2 ? HIGH_BIT : 0);
        for (size_t i = 0; i < count; ++i) {
            // The ids rise from 1 without repeats, so each table is in order by itself and only
            // the sharing is wrong.
            write_u32(table + TABLE_BYTES + i * ENTRY_BYTES, i + 1);
            write_u32(table + TABLE_BYTES + i * ENTRY_BYTES + 4, target);
        }
    }
    unsigned char* data_entry = image.data() + at + 3 * table_bytes;
    // Unlike the offsets in the tables, a data entry holds an address relative to the image. It
    // points at the directory itself, so the data does lie within the file and a check of that one
    // range finds nothing wrong.
    write_u32(data_entry, layout.directory(RESOURCE_DIRECTORY_INDEX).rva);
    write_u32(data_entry + 4, data_bytes);
    return image;
}

Bytes with_root_count_past_the_directory(Bytes image) {
    // 65535 entries of 8 bytes would take 524280 bytes, far more than the sample's directory,
    // which is built around a 64 KiB icon.
    write_u16(image.data() + resource_directory(image).first + NUMBERED_COUNT_OFFSET, 0xFFFF);
    return image;
}

Bytes with_payload_offset(Bytes image, uint32_t offset) {
    PeLayout layout = read_pe_layout(image.data(), image.size());
    // The headers stand one after another, so the last one is found by skipping all but one. The
    // name check below makes sure that the patched header is the payload's.
    size_t last = layout.section_table_offset + (layout.sections.size() - 1) * SECTION_HEADER_BYTES;
    EXPECT_EQ(".zorble", layout.sections.back().name);
    write_u32(image.data() + last + SECTION_RAW_OFFSET_OFFSET, offset);
    return image;
}

// A main module (the stub with its resources replaced) whose icon group names its one
// icon of icon_bytes count times.
Bytes main_module_with_repeated_icon(const Bytes& stub, size_t count, size_t icon_bytes) {
    // A group in the resources has 14 bytes per entry where an .ico file has 16: the entry ends in
    // a 2-byte icon id instead of a 4-byte file offset. Here each entry gives id 1, the one icon
    // added below.
    Bytes group(6 + 14 * count, 0);
    write_u16(group.data() + 2, 1);
    write_u16(group.data() + 4, count);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* entry = group.data() + 6 + 14 * i;
        write_u16(entry + 6, 32);
        write_u32(entry + 8, icon_bytes);
        write_u16(entry + 12, 1);
    }
    Bytes icon = icon_file(1, icon_bytes);
    // An icon resource holds the image alone, so the .ico header and its single entry, 22 bytes,
    // are removed.
    icon.erase(icon.begin(), icon.begin() + 6 + 16);
    std::vector<Resource> resources = {
        {{u"", RESOURCE_TYPE_ICON}, {u"", 1}, RESOURCE_LANGUAGE_NEUTRAL, icon},
        {{u"", RESOURCE_TYPE_GROUP_ICON}, {u"", 1}, RESOURCE_LANGUAGE_NEUTRAL, group}};
    return replace_stub_resources(stub, read_pe_layout(stub.data(), stub.size()), resources);
}

struct Case {
    std::string label;
    std::string arguments;
    std::string message;
    std::string listed;  // what stdout holds before the error line; empty: nothing
};

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests need a real launcher as their stub. Without one, the skip ends SetUp and
        // GoogleTest doesn't run the test body, so nothing below may be relied on by code that
        // runs after a skip.
        std::optional<fs::path> found = test_stub_path();
        if (!found)
            GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB or the ZORBLE_PACK_TEST_STUB "
                            "cache variable";
        work = temp.path();
        stub = *found;
        app = work / "app";
        write_file(app / "main.dll", run_code_dll_bytes(4000, 1));
        // The folder name lnk matters: later cases put a link or a plain file of that name into
        // the target folder, in the way of this entry.
        write_file(app / "lnk" / "evil.txt", sample_bytes(12, 2));
        write_file(work / "big.ico", icon_file(1, ICON_IMAGE_BYTES));
        sample = work / "sample.exe";
        // The icon makes the resource directory large enough for tables of thousands.
        ToolRun pack = run_tool(work,
                                pack_arguments(sample) + " --icon " + (work / "big.ico").string());
        ASSERT_EQ(0, pack.status) << pack.err;
        outside = work / "outside";
        write_text_file(outside / "canary.txt", CANARY_TEXT);
    }
    std::string pack_arguments(const fs::path& output) const {
        return "pack " + app.string() + " --main main.dll -o " + output.string() + " --stub " +
               stub.string() + " --quiet";
    }
    // A fresh folder for extract, beside outside/, holding what prepare puts there.
    fs::path extract_folder(const std::string& name) {
        fs::path folder = work / name;
        fs::create_directories(folder);
        return folder;
    }
    // The three readers of one damaged file: the one verdict.
    void add_readers(std::vector<Case>& cases, const std::string& label, const Bytes& image,
                     const std::string& message, bool payload_sound) {
        // The label becomes part of the file and folder names, so it has to be unique and valid as
        // a name.
        fs::path exe = work / (label + ".exe");
        write_file(exe, image);
        fs::path box = extract_folder("box-" + label);
        // When the payload is sound, list reports the resource damage on stdout and goes on to the
        // entries, then ends with the error line. verify and extract print only the error line.
        std::string listed = payload_sound ? "resources: damaged (" : "";
        cases.push_back({label + ", list", "list " + exe.string(), message, listed});
        cases.push_back({label + ", verify", "verify " + exe.string(), message, ""});
        cases.push_back(
            {label + ", extract", "extract " + exe.string() + " " + box.string(), message, ""});
        if (payload_sound)
            written_boxes.push_back(box);
    }
    std::vector<Case> cases() {
        std::vector<Case> table;
        Bytes packed = read_file(sample);
        add_readers(table, "far-offset", with_payload_offset(packed, FAR_OFFSET),
                    "the .zorble section is damaged: its data starts beyond the end of the file",
                    false);
        add_readers(table, "shared-tables", with_shared_resource_tables(packed, 8),
                    "the executable has a damaged resource directory: its tables are visited more "
                    "than once",
                    true);
        // Fewer entries than the directory holds, but each copies the same 4 KiB.
        add_readers(
            table, "shared-data", with_shared_resource_tables(packed, 4096),
            "the executable has a damaged resource directory: its resources' data, taken together, "
            "is larger than the file",
            true);
        add_readers(table, "root-count", with_root_count_past_the_directory(packed),
                    "the executable has a damaged resource directory: an entry lies outside it",
                    true);

        fs::path fifo = work / "fifo";
        EXPECT_EQ(0, mkfifo(fifo.c_str(), 0600));
        table.push_back({"verify of a FIFO", "verify " + fifo.string(),
                         "can't read '" + fifo.string() + "': it is not a regular file", ""});
        table.push_back(
            {"--icon FIFO", pack_arguments(work / "out.exe") + " --icon " + fifo.string(),
             "can't read the icon file '" + fifo.string() + "': it is not a regular file", ""});
        table.push_back(
            {"--manifest FIFO", pack_arguments(work / "out.exe") + " --manifest " + fifo.string(),
             "can't read the manifest '" + fifo.string() + "': it is not a regular file", ""});
        // The file has 6 + 65536 + 262144 = 327686 bytes, but a copy of the image for each of the
        // 4096 entries would take 1 GiB, twice the memory limit.
        write_file(work / "overlapping.ico", icon_file(4096, 256 * 1024));
        table.push_back(
            {"icon entries naming one image",
             pack_arguments(work / "out.exe") + " --icon " + (work / "overlapping.ico").string(),
             "is damaged: its images overlap", ""});

        fs::path repeated = work / "repeated-icon";
        // Copying the 16 KiB icon once for each of the 65535 group entries would take almost 1
        // GiB, so the run stays within its limit only if the repeats are refused first.
        write_file(repeated / "main.dll",
                   main_module_with_repeated_icon(read_file(stub), 0xFFFF, 16 * 1024));
        table.push_back({"a main module's icon group naming one icon many times",
                         "pack " + repeated.string() + " --main main.dll -o " +
                             (work / "out.exe").string() + " --stub " + stub.string() +
                             " --resources-from-main",
                         "has an icon group that names its icons more than once", ""});

        // A name that the packer never writes, damage the launcher refuses: not sound.
        write_file(work / "odd-name.bin",
                   payload_from_entry_list(entry_list_bytes({{u"main.dl\\", sample_bytes(10, 3)}}),
                                           payload_frame_parameters(3)));
        fs::path odd = work / "odd-name.exe";
        EXPECT_EQ(0, run_tool(work, "embed " + (work / "odd-name.bin").string() + " -o " +
                                        odd.string() + " --stub " + stub.string())
                         .status);
        table.push_back(
            {"a name with an empty component, verify", "verify " + odd.string(),
             "the payload is damaged: the entry 'main.dl\\' can't be written: its name has an "
             "empty path component",
             ""});
        table.push_back({"a name with an empty component, extract",
                         "extract " + odd.string() + " " + extract_folder("box-odd").string(),
                         "the payload is damaged: the entry 'main.dl\\' can't be written: its "
                         "name has an empty path component",
                         ""});

        fs::path linked = extract_folder("box-link");
        // The link's target is relative to box-link, so it leads to outside. Following it would
        // create evil.txt beside the canary, which expect_outside_untouched would find.
        fs::create_directory_symlink("../outside", linked / "lnk");
        table.push_back({"a link on the way", "extract " + sample.string() + " " + linked.string(),
                         "refusing to extract 'lnk\\evil.txt': '" + (linked / "lnk").string() +
                             "' is a link, not a folder",
                         ""});
        fs::path filed = extract_folder("box-file");
        write_text_file(filed / "lnk", "a file where a folder must go");
        table.push_back({"a file on the way", "extract " + sample.string() + " " + filed.string(),
                         "refusing to extract 'lnk\\evil.txt': '" + (filed / "lnk").string() +
                             "' is not a folder",
                         ""});
        return table;
    }
    void expect_outside_untouched() const {
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(outside))
            found.push_back(entry.path());
        // The list of paths shows added or missing files, and the text below shows a canary that
        // was overwritten in place; neither check covers the other.
        EXPECT_EQ(std::vector<fs::path>{outside / "canary.txt"}, found);
        Bytes canary = read_file(outside / "canary.txt");
        EXPECT_EQ(CANARY_TEXT, std::string(canary.begin(), canary.end()));
    }
    TempDir temp;
    fs::path work, stub, app, sample, outside;
    std::vector<fs::path> written_boxes;
};
}  // namespace

TEST_F(HostileInput, EachEndsBoundedWithOneLineAndStatusOneAndWritesNothingOutside) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        ToolRun run = run_tool_bounded(work, c.arguments, MEMORY_LIMIT_BYTES, TIME_LIMIT_SECONDS);
        if (c.listed.empty())
            expect_one_error_line(run, c.message);
        else
            expect_one_error_line_after_output(run, c.message);
        // For a case with nothing listed this search is for an empty string, which is found at
        // position 0, so the check has an effect only where output is expected.
        EXPECT_NE(std::string::npos, run.out.find(c.listed)) << run.out;
        expect_outside_untouched();
        EXPECT_FALSE(fs::exists(work / "out.exe"));
    }
    // The payload around a damaged resource directory is sound: extract writes it, then
    // reports the damage.
    ASSERT_EQ(3u, written_boxes.size());
    for (const fs::path& box : written_boxes) {
        SCOPED_TRACE(box.string());
        EXPECT_EQ(read_file(app / "main.dll"), read_file(box / "main.dll"));
        EXPECT_EQ(read_file(app / "lnk" / "evil.txt"), read_file(box / "lnk" / "evil.txt"));
    }
}

TEST_F(HostileInput, ListShowsTheEntriesBehindADamagedResourceDirectory) {
    Bytes packed = read_file(sample);
    write_file(work / "damaged.exe", with_root_count_past_the_directory(packed));
    ToolRun run = run_tool_bounded(work, "list " + (work / "damaged.exe").string(),
                                   MEMORY_LIMIT_BYTES, TIME_LIMIT_SECONDS);
    expect_one_error_line_after_output(run, "the executable has a damaged resource directory");
    // Position 0 means that the output starts with this text. It stops before the payload length,
    // which depends on compression. The main module and the entries are shown although the
    // resources can't be read.
    EXPECT_EQ(
        0u, run.out.find("subsystem: windows (2)\n"
                         "resources: damaged (the executable has a damaged resource directory: an "
                         "entry lies outside it)\n"
                         "main module: DLL (run_code)\n"
                         "target directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (fresh)\n"
                         "        4000  main.dll\n"
                         "          12  lnk\\evil.txt\n"
                         "2 entries, 4012 bytes; payload "))
        << run.out;
}

// A link at a file's own name is replaced by the file, as the rename does; its target
// outside the folder keeps what it holds.
TEST_F(HostileInput, ExtractReplacesALinkAtAFilesNameWithoutWritingThroughIt) {
    fs::path box = extract_folder("box-final");
    // Here the link stands at the last component, the file's own name, where it is simply
    // replaced. A link in place of a folder, as in box-link, is refused instead.
    fs::create_symlink("../outside/canary.txt", box / "main.dll");
    ToolRun run = run_tool_bounded(work, "extract " + sample.string() + " " + box.string(),
                                   MEMORY_LIMIT_BYTES, TIME_LIMIT_SECONDS);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(fs::is_symlink(box / "main.dll"));
    EXPECT_EQ(read_file(app / "main.dll"), read_file(box / "main.dll"));
    expect_outside_untouched();
}

// A FIFO and the packed file trade names without pause while verify runs: each run reads
// what it judged through one handle, so it ends at once with the verdict of one of the
// two, never waiting for a FIFO's writer.
TEST_F(HostileInput, VerifyOfANameThatAFifoTakesMeanwhileEndsWithOneOfTheTwoVerdicts) {
    constexpr int RUNS = 60;
    constexpr int RUN_SECONDS = 10;
    fs::path swapped = work / "swapped.exe";
    fs::path other = work / "other";
    fs::copy_file(sample, swapped);
    ASSERT_EQ(0, mkfifo(other.c_str(), 0600));
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    // The thread uses locals of this test by reference, so it must be joined before they go out of
    // scope. The loop below therefore records failures with ADD_FAILURE: an ASSERT would return
    // early and destroy a joinable thread, which ends the process.
    std::thread swapper([&] {
        while (!stop) {
            // RENAME_EXCHANGE swaps the two names in one atomic step, so swapped.exe exists at
            // every moment and no run can end with a missing file as a third verdict.
            if (renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
                ++exchanges;
        }
    });
    int sound = 0;
    int refused = 0;
    for (int i = 0; i < RUNS; ++i) {
        ToolRun run = run_tool_bounded(work, "verify " + swapped.string(), MEMORY_LIMIT_BYTES,
                                       RUN_SECONDS);
        if (run.status == 0)
            ++sound;
        else if (run.status == 1 &&
                 run.err.find("it is not a regular file") != std::string::npos)
            ++refused;
        else
            ADD_FAILURE() << "run " << i << ": status " << run.status << " (124: timed out "
                          << "waiting on the FIFO)\n" << run.err;
    }
    // The flag must be set before the join, since the thread loops until it sees it.
    stop = true;
    swapper.join();
    // Only the sum is fixed. How many runs meet the file and how many the FIFO depends on
    // scheduling, so neither count is checked by itself.
    EXPECT_EQ(RUNS, sound + refused);
    EXPECT_GT(exchanges.load(), RUNS);  // the names did trade places during the runs
}
