// The zorble-pack command line, run as a process: pack, list, extract, embed, and the
// user errors with their one line, status 1 and no output file.
#include "pack/cli/commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pack/bundle/entry_list_writer.h"
#include "pack/files/byte_order.h"
#include "pack/bundle/payload_writer.h"
#include "pack/image/pe_image.h"
#include "pack/files/utf16.h"
#include "tests/pack/support/pe_structure_check.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

// True when the listing ends with exactly entry_lines, after whole lines that come before
// the entries (what list prints of the image itself is not these tests' concern).
static bool ends_with_entry_lines(const std::string& listing, const std::string& entry_lines) {
    // The size check comes first because the subtraction below is unsigned: a listing shorter than
    // the expected tail would wrap to a huge position, and compare throws std::out_of_range for a
    // position past the end.
    if (listing.size() < entry_lines.size() ||
        listing.compare(listing.size() - entry_lines.size(), entry_lines.size(), entry_lines) != 0)
        return false;
    // A matching tail counts only from the start of a line, so it is either the whole listing or
    // has a newline just before it. Otherwise a first entry line with extra characters in front
    // would still match.
    return listing.size() == entry_lines.size() || listing[listing.size() - entry_lines.size() - 1] == '\n';
}

// Temporary files the packer left below folder.
static std::vector<fs::path> leftover_temporaries(const fs::path& folder) {
    std::vector<fs::path> left;
    std::error_code error;
    // With the error_code overload, a folder that can't be opened gives the end iterator, so the
    // loop doesn't run and the result is empty. An empty result therefore doesn't prove that the
    // folder exists.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("zorble-pack-", 0) == 0)
            left.push_back(entry.path());
    return left;
}

// GoogleTest makes a new fixture object for each test and runs SetUp on it, so a test may add
// files to app or overwrite files in work without changing what another test sees.
class PackerCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        work = temp.path();
        stub = work / "stub.exe";
        write_file(stub, build_synthetic_pe({}));
        app = work / "app";
        // The five files hold 4000 + 200000 + 0 + 12 + 5 = 204017 bytes, the total that the list
        // test expects. A file added here changes that total, the expected listing and both counts
        // of 5 in the extract test.
        write_file(app / "main.dll", run_code_dll_bytes(4000, 1));
        write_file(app / "data" / "big.bin", sample_bytes(200000, 2));
        write_file(app / "data" / "empty", {});
        write_file(app / "Readme.txt", sample_bytes(12, 3));
        // The two bytes are the UTF-8 form of U+00FC, so the tree also has a folder whose name is
        // not ASCII and must survive the way into the payload and back.
        write_file(app / "\xC3\xBC" / "x.txt", sample_bytes(5, 4));
    }
    std::string pack_arguments(const fs::path& output) const {
        return "pack " + app.string() + " --main main.dll -o " + output.string() + " --stub " + stub.string();
    }
    // An executable whose payload holds exactly entries, written by embed.
    fs::path embedded_executable(const std::vector<MemoryEntry>& entries, const std::string& name) const {
        // Going through embed gives an executable with names that pack refuses or can't meet on
        // disk. Each call overwrites payload.bin, which does no harm because the executable
        // carries its own copy of the bytes.
        write_file(work / "payload.bin",
                   payload_from_entry_list(entry_list_bytes(entries), payload_frame_parameters(3)));
        fs::path exe = work / name;
        // EXPECT_EQ is needed here: the fatal ASSERT macros return without a value and compile
        // only in functions that return void. After a failure the path still goes back to the
        // caller.
        EXPECT_EQ(0, run_tool(work, "embed " + (work / "payload.bin").string() + " -o " + exe.string() +
                                        " --stub " + stub.string())
                         .status);
        return exe;
    }
    static std::string payload_length_of(const fs::path& exe) {
        // The payload section is the last one, and its virtual_size is the payload's exact length,
        // which a raw size padded to the file alignment would not give. The image must have at
        // least one section, since back() on an empty vector is undefined.
        std::vector<unsigned char> image = read_file(exe);
        return std::to_string(read_pe_layout(image.data(), image.size()).sections.back().virtual_size);
    }
    TempDir temp;
    fs::path work, stub, app;
};

TEST_F(PackerCommandLine, ListShowsEntriesInOrderWithSizesAndTotals) {
    ToolRun pack = run_tool(work, pack_arguments(work / "out.exe"));
    ASSERT_EQ(0, pack.status) << pack.err;
    EXPECT_EQ("", pack.err) << "no progress line when stderr is not a terminal";
    EXPECT_TRUE(find_packed_image_problems(read_file(work / "out.exe")).empty());

    ToolRun list = run_tool(work, "list " + (work / "out.exe").string());
    ASSERT_EQ(0, list.status) << list.err;
    std::vector<unsigned char> image = read_file(work / "out.exe");
    PeLayout layout = read_pe_layout(image.data(), image.size());
    // The main module leads whatever its name. The others follow in plain character order,
    // capitals first: 'R' (0x52) puts Readme.txt before data ('d', 0x64), and U+00FC comes last.
    // Only the payload length is read from the file, so the text doesn't pin a compressed size.
    std::string expected =
        "subsystem: windows (2)\n"
        "icon: none\n"
        "version information: none\n"
        "manifest: none\n"
        "main module: DLL (run_code)\n"
        "target directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (fresh)\n"
        "        4000  main.dll\n"
        "          12  Readme.txt\n"
        "      200000  data\\big.bin\n"
        "           0  data\\empty\n"
        "           5  \xC3\xBC\\x.txt\n"
        "5 entries, 204017 bytes; payload " +
        std::to_string(layout.sections.back().virtual_size) + " bytes\n";
    EXPECT_EQ(expected, list.out);
}

TEST_F(PackerCommandLine, ExtractGivesBackTheTreeByteForByte) {
    ASSERT_EQ(0, run_tool(work, pack_arguments(work / "out.exe")).status);
    ToolRun extract = run_tool(work, "extract " + (work / "out.exe").string() + " " + (work / "copy").string());
    ASSERT_EQ(0, extract.status) << extract.err;
    // Counting the compared files keeps the test from passing on a walk that found nothing to
    // compare.
    size_t compared = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(app)) {
        if (!entry.is_regular_file())
            continue;
        fs::path copy = work / "copy" / entry.path().lexically_relative(app);
        SCOPED_TRACE(copy.string());
        EXPECT_EQ(read_file(entry.path()), read_file(copy));
        ++compared;
    }
    EXPECT_EQ(5u, compared);
    // The first loop shows only that the packed files came back. This second walk goes over the
    // copy instead, so a file that extract adds beside them makes the count differ from 5.
    size_t extracted = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work / "copy"))
        extracted += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(5u, extracted);
}

TEST_F(PackerCommandLine, EmbedPutsTheGivenBytesUncheckedIntoTheSection) {
    std::vector<unsigned char> garbage = {'Z', 'B', 'X', 1, 2, 3};
    write_file(work / "garbage.bin", garbage);
    ToolRun embed = run_tool(work, "embed " + (work / "garbage.bin").string() + " -o " + (work / "out.exe").string() +
                                       " --stub " + stub.string());
    ASSERT_EQ(0, embed.status) << embed.err;
    std::vector<unsigned char> image = read_file(work / "out.exe");
    PeSection section = read_pe_layout(image.data(), image.size()).sections.back();
    // The section's virtual_size must be the six given bytes, not a rounded size, because it is
    // what tells a reader where the payload ends.
    EXPECT_EQ(garbage.size(), section.virtual_size);
    // Only the first six bytes at raw_offset are compared; whatever pads the section in the file
    // after them is not judged.
    EXPECT_EQ(garbage, std::vector<unsigned char>(image.begin() + section.raw_offset,
                                                  image.begin() + section.raw_offset + garbage.size()));
}

TEST_F(PackerCommandLine, FindsTheStubInTheInstallLayoutWithoutStubOption) {
    fs::create_directories(work / "root" / "bin");
    fs::create_directories(work / "root" / "share" / "zorble-onefile");
    // The packer itself is copied into the tree because it looks for the stub relative to its own
    // place. The third argument of run_tool then starts this copy instead of the usual binary.
    fs::copy_file(built_packer(), work / "root" / "bin" / "zorble-pack");
    fs::copy_file(stub, work / "root" / "share" / "zorble-onefile" / "zorble-launcher.exe");
    std::string arguments = "pack " + app.string() + " --main main.dll -o " + (work / "out.exe").string();
    ToolRun run = run_tool(work, arguments, work / "root" / "bin" / "zorble-pack");
    EXPECT_EQ(0, run.status) << run.err;
    fs::remove(work / "root" / "share" / "zorble-onefile" / "zorble-launcher.exe");
    // The same arguments run again, so the removed stub is the only difference. The error names
    // the path beside the packer in bin, not the one under share where the stub had been.
    run = run_tool(work, arguments, work / "root" / "bin" / "zorble-pack");
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("root/bin/zorble-launcher.exe' does not exist")) << run.err;
}

TEST_F(PackerCommandLine, UserErrorsGiveOneLineStatusOneAndNoOutputFile) {
    // A device name counts even with an extension, so con.txt makes app unfit for packing. The
    // cases that are about something else use clean_app, where this error can't come first.
    write_file(app / "sub" / "con.txt", {});
    fs::path clean_app = work / "clean";
    write_file(clean_app / "main.dll", run_code_dll_bytes(0xA00, 5));
    // An image without a marker is still a well-formed PE file, so it gets past the format check
    // and reaches the one for a launcher; text.exe below fails the earlier check.
    write_file(work / "not-a-launcher.exe", build_synthetic_pe({.marker_count = 0}));
    // This file serves two cases: as a stub that is not a PE image, and as a path component where
    // the output's folder should be.
    write_file(work / "text.exe", {'h', 'i'});
    fs::path out = work / "out.exe";
    std::string with_stub = " -o " + out.string() + " --stub " + stub.string();
    struct Case { std::string arguments; std::string message; };
    const Case cases[] = {
        {"pack " + (work / "nothing").string() + " --main main.dll" + with_stub, "is not a folder"},
        {"pack " + clean_app.string() + " --main ../app/main.dll" + with_stub, "lies outside APP_DIR"},
        {"pack " + clean_app.string() + " --main missing.dll" + with_stub, "does not exist"},
        {"pack " + app.string() + " --main main.dll" + with_stub, "con.txt' can't be packed: its name has the device name 'CON'"},
        {"pack " + clean_app.string() + " --main main.dll -o " + (work / "no-such-dir" / "out.exe").string() +
             " --stub " + stub.string(),
         "its folder does not exist"},
        {"pack " + clean_app.string() + " --main main.dll -o " + (work / "text.exe" / "out.exe").string() +
             " --stub " + stub.string(),
         "text.exe' is not a folder"},
        {"pack " + clean_app.string() + " --main main.dll -o " + out.string() + " --stub " +
             (work / "not-a-launcher.exe").string(),
         "the stub is not a launcher"},
        {"pack " + clean_app.string() + " --main main.dll -o " + out.string() + " --stub " + (work / "text.exe").string(),
         "not a PE32+ x86-64 image"},
        {"pack " + clean_app.string() + " --main main.dll --level 23" + with_stub, "'--level' needs a whole number from 1 to 22"},
        {"pack " + clean_app.string() + " --main main.dll --fast" + with_stub, "unknown option '--fast'"},
        {"pack " + clean_app.string() + " --main main.dll", "'pack' needs -o OUT.exe"},
        {"embed " + (work / "nothing.bin").string() + with_stub, "can't read the payload file"},
        {"list " + stub.string(), "not a packed executable: it has no .zorble section"},
        {"frobnicate", "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        expect_one_error_line(run_tool(work, c.arguments), c.message);
        // The cases share one output path, so a file left behind by one case would also fail the
        // cases after it.
        EXPECT_FALSE(fs::exists(out));
        for (const fs::directory_entry& entry : fs::directory_iterator(work))
            EXPECT_NE(0u, entry.path().filename().string().rfind("zorble-pack-", 0)) << entry.path();
    }
}

TEST_F(PackerCommandLine, ExtractRefusesNamesThatWouldLeaveTheFolder) {
    // The names cover a leading parent step, one hidden behind a folder, a rooted path, a drive
    // path with and without a backslash, and forward slashes. For example, a\..\..\evil.txt enters
    // a, leaves it again and ends one level above the target folder.
    const char16_t* names[] = {u"..\\evil.txt", u"a\\..\\..\\evil.txt", u"\\evil.txt", u"C:\\evil.txt", u"c:evil.txt",
                               u"a/../../evil.txt"};
    for (const char16_t* name : names) {
        SCOPED_TRACE(printable_utf8(name));
        fs::path bad = embedded_executable({{name, {'x'}}}, "bad.exe");
        // The target lies two levels below work, so one step up would land in box and two in work.
        // Both places are inside the temporary folder and are checked below.
        ToolRun run = run_tool(work, "extract " + bad.string() + " " + (work / "box" / "inner").string());
        // The expected text stops before the reason, because the reason differs between a '..'
        // component and a drive or rooted name.
        expect_one_error_line(run, "the payload is damaged: the entry '" + printable_utf8(name) +
                                       "' can't be written: its name has ");
        EXPECT_FALSE(fs::exists(work / "box" / "evil.txt"));
        EXPECT_FALSE(fs::exists(work / "evil.txt"));
    }
}

TEST_F(PackerCommandLine, PackShowsARefusedNameEscapedOnOneLine) {
    struct Case { std::string file_name; std::string message; };
    // Linux allows any byte except '/' and NUL in a file name, so these files can really exist on
    // disk: one with a newline, one with terminal sequences, and one with a byte that is not
    // UTF-8.
    const Case cases[] = {
        {"line\nbreak.txt", "/line\\x{0a}break.txt' can't be packed: its name has a control character"},
        {"\x1B[2J\x1B[31mred.txt",
         "/\\x{1b}[2J\\x{1b}[31mred.txt' can't be packed: its name has a control character"},
        {"bad\xFF.txt", "/bad\\x{ff}.txt' can't be packed: its name is not valid UTF-8"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file_name));
        fs::path folder = work / ("case" + std::to_string(++number));
        // One byte is no DLL, yet the error expected is the one about the name. The case therefore
        // also fixes the order: names are judged before the main module's content.
        write_file(folder / "main.dll", {1});
        write_file(folder / c.file_name, {2});
        std::string arguments = "pack " + folder.string() + " --main main.dll -o " + (work / "out.exe").string() +
                                " --stub " + stub.string();
        expect_one_error_line(run_tool(work, arguments), c.message);
        EXPECT_FALSE(fs::exists(work / "out.exe"));
    }
}

// Names the packer itself never writes, embedded as they are: list, verify and extract
// each end with one line that shows the name escaped and calls it damage, where extract
// leaves no temporary file; a name that only looks odd goes through.
TEST_F(PackerCommandLine, ReadersShowUnusualNamesEscapedWithOneVerdict) {
    std::u16string unpaired = u"odd";
    unpaired.push_back(static_cast<char16_t>(0xD800));
    unpaired += u".txt";
    // The limit holds for each component, not for the whole name: the name has 258 units, but the
    // message counts the 256 after the separator, one more than allowed.
    const std::u16string too_long = u"d\\" + std::u16string(256, u'n');
    const std::string damaged = "the payload is damaged: the entry '";
    struct Case { std::u16string name; std::string listed; std::string error; };
    // An empty error marks a name that must go through. In a\x{41}.txt the backslash is a
    // separator that happens to stand before x{41}; it is shown as \x{5c}, since unescaped the
    // text would read back as aA.txt.
    const Case cases[] = {
        {u"line\nbreak.txt", "line\\x{0a}break.txt",
         damaged + "line\\x{0a}break.txt' can't be written: its name has a control character"},
        {u"\x1B]0;title\a.txt", "\\x{1b}]0;title\\x{07}.txt",
         damaged + "\\x{1b}]0;title\\x{07}.txt' can't be written: its name has a control character"},
        {u"..\\\x1B[2J", "..\\\\x{1b}[2J",
         damaged + "..\\\\x{1b}[2J' can't be written: its name has a '.' or '..' component"},
        {unpaired, "odd\\x{ed}\\x{a0}\\x{80}.txt",
         damaged + "odd\\x{ed}\\x{a0}\\x{80}.txt' can't be written: its name has an unpaired "
                   "surrogate, which is not Unicode text"},
        {u"a\\x{41}.txt", "a\\x{5c}x{41}.txt", ""},
        {too_long, printable_utf8(too_long),
         damaged + printable_utf8(too_long) + "' can't be written: its name has a component of "
                                               "more than 255 UTF-16 units (256)"},
    };
    const std::vector<unsigned char> main_module = run_code_dll_bytes(0xA00, 1);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        fs::path exe = embedded_executable({{u"main.dll", main_module}, {c.name, {'x'}}}, "odd.exe");
        ToolRun list = run_tool(work, "list " + exe.string());
        ToolRun verify = run_tool(work, "verify " + exe.string());
        fs::path box = work / ("box" + std::to_string(++number));
        ToolRun extract = run_tool(work, "extract " + exe.string() + " " + box.string());
        // This holds for the refused names too: main.dll stands before the bad entry, and extract
        // has already written it when it reports the damage.
        EXPECT_EQ(main_module, read_file(box / "main.dll"));
        EXPECT_EQ(std::vector<fs::path>{}, leftover_temporaries(box));
        if (!c.error.empty()) {
            // list prints the entries before it gives its verdict, so its error line comes after
            // output. verify and extract must give the error line alone.
            expect_one_error_line_after_output(list, c.error);
            expect_one_error_line(verify, c.error);
            expect_one_error_line(extract, c.error);
            continue;
        }
        EXPECT_EQ(0, list.status) << list.err;
        EXPECT_TRUE(ends_with_entry_lines(list.out, "        2560  main.dll\n           1  " + c.listed +
                                                         "\n2 entries, 2561 bytes; payload " +
                                                         payload_length_of(exe) + " bytes\n"))
            << list.out;
        EXPECT_EQ(0, verify.status) << verify.err;
        EXPECT_EQ(0, extract.status) << extract.err;
        // The path can be fixed because only one case reaches this point. It shows that the
        // backslash became a folder boundary and that the braces stayed as they were.
        EXPECT_EQ(std::vector<unsigned char>{'x'}, read_file(box / "a" / "x{41}.txt"));
    }
}

// Components up to the 255 bytes a Linux name holds, and names with controls that Windows
// allows (U+007F, U+009B, U+2028), through pack, list and extract.
TEST_F(PackerCommandLine, LongAndOddComponentsGoThroughPackListAndExtract) {
    fs::path tree = work / "long";
    std::string umlauts;
    // 127 times two bytes plus the final "e" makes 255 bytes, the longest name Linux holds, though
    // it is only 128 UTF-16 units.
    for (int i = 0; i < 127; ++i)
        umlauts += "\xC3\xBC";
    // The lengths leave little or no room for a longer temporary name: the twelve characters of
    // "zorble-pack-" in front of 243 give exactly 255, and in front of 250 or 255 they would be
    // too many.
    const std::string names[] = {std::string(243, 'a'), std::string(250, 'b') + "/" + std::string(255, 'c'),
                                 umlauts + "e", "odd\x7F\xC2\x9B\xE2\x80\xA8.txt"};
    write_file(tree / "main.dll", run_code_dll_bytes(0xA00, 1));
    // The counter gives the sizes 2 to 5, so each size in the listing points to one name. The odd
    // name (5) is listed before the umlauts (4) because 'o' sorts lower, and the total is 2560 + 2
    // + 3 + 4 + 5 = 2574.
    unsigned seed = 2;
    for (const std::string& name : names)
        write_file(tree / name, sample_bytes(seed, seed)), ++seed;
    fs::path exe = work / "long.exe";
    ToolRun pack = run_tool(work, "pack " + tree.string() + " --main main.dll -o " + exe.string() + " --stub " +
                                      stub.string());
    ASSERT_EQ(0, pack.status) << pack.err;
    EXPECT_EQ(std::vector<fs::path>{}, leftover_temporaries(work));

    ToolRun list = run_tool(work, "list " + exe.string());
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_TRUE(ends_with_entry_lines(
        list.out,
        "        2560  main.dll\n"
        "           2  " +
            std::string(243, 'a') +
            "\n"
            "           3  " +
            std::string(250, 'b') + "\\" + std::string(255, 'c') +
            "\n"
            "           5  odd\\x{7f}\\x{c2}\\x{9b}\\x{e2}\\x{80}\\x{a8}.txt\n"
            "           4  " +
            umlauts +
            "e\n"
            "5 entries, 2574 bytes; payload " +
            payload_length_of(exe) + " bytes\n"))
        << list.out;

    ToolRun extract = run_tool(work, "extract " + exe.string() + " " + (work / "copy").string());
    EXPECT_EQ(0, extract.status) << extract.err;
    EXPECT_EQ(read_file(tree / "main.dll"), read_file(work / "copy" / "main.dll"));
    for (const std::string& name : names) {
        // The trace shows the length, since the names are long or hold control characters. The
        // lengths 243, 506, 255 and 13 still tell them apart.
        SCOPED_TRACE(name.size());
        EXPECT_EQ(read_file(tree / name), read_file(work / "copy" / name));
    }
    EXPECT_EQ(std::vector<fs::path>{}, leftover_temporaries(work / "copy"));
}

// Opening a FIFO for reading waits for a writer; the run's timeout would end it with 124.
TEST_F(PackerCommandLine, ReadersRefuseWhatIsNotARegularFile) {
    fs::path fifo = work / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    fs::path out = work / "out.exe";
    struct Case { std::string arguments; std::string message; };
    const Case cases[] = {
        {"list " + fifo.string(), "can't read '" + fifo.string() + "': it is not a regular file"},
        {"extract " + fifo.string() + " " + (work / "box").string(),
         "can't read '" + fifo.string() + "': it is not a regular file"},
        {"embed " + fifo.string() + " -o " + out.string() + " --stub " + stub.string(),
         "can't read the payload file '" + fifo.string() + "': it is not a regular file"},
        {"pack " + app.string() + " --main main.dll -o " + out.string() + " --stub " + fifo.string(),
         "can't read the stub '" + fifo.string() + "': it is not a regular file"},
        {"list " + work.string(), "can't read '" + work.string() + "': it is not a regular file"},
        {"list /dev/zero", "can't read '/dev/zero': it is not a regular file"},
        {"list " + (work / "nothing.exe").string(), "': it does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        expect_one_error_line(run_tool(work, c.arguments), c.message);
        EXPECT_FALSE(fs::exists(out));
        // The input is judged before the target folder is made, so a refused extract doesn't even
        // leave an empty box.
        EXPECT_FALSE(fs::exists(work / "box"));
    }
}

TEST(RunPacker, PrintsHelpForEachCommandAndTheVersion) {
    const char* commands[] = {"pack", "embed", "list", "extract", "verify"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        std::ostringstream out, err;
        EXPECT_EQ(0, run_packer({command, "--help"}, out, err));
        // rfind with position 0 can match only at the very start, so this tests that the help
        // begins with the usage line of the right command.
        EXPECT_EQ(0u, out.str().rfind(std::string("usage: zorble-pack ") + command, 0));
        EXPECT_EQ("", err.str());
    }
    std::ostringstream out, err;
    EXPECT_EQ(0, run_packer({"pack", "--help"}, out, err));
    EXPECT_NE(std::string::npos, out.str().find("../share/zorble-onefile/"));
    std::ostringstream version, none;
    EXPECT_EQ(0, run_packer({"--version"}, version, none));
    EXPECT_EQ("zorble-pack " ZORBLE_PACK_VERSION_TEXT "\n", version.str());
}

TEST(RunPacker, QuotesArgumentsInErrorsEscapedOnOneLine) {
    struct Case { std::vector<std::string> arguments; std::string line; };
    // In the last case 9 is within the range, so it is the trailing carriage return and newline
    // that must be refused, not dropped by a lenient number parser.
    const Case cases[] = {
        {{"frob\nnicate"}, "zorble-pack: unknown command 'frob\\x{0a}nicate'; see 'zorble-pack --help'\n"},
        {{"list", "--bad\x1B[2J"},
         "zorble-pack: unknown option '--bad\\x{1b}[2J'; see 'zorble-pack list --help'\n"},
        {{"pack", "app", "--main", "m.dll", "-o", "o.exe", "--level", "9\r\n"},
         "zorble-pack: option '--level' needs a whole number from 1 to 22, not '9\\x{0d}\\x{0a}'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ostringstream out, err;
        EXPECT_EQ(1, run_packer(c.arguments, out, err));
        EXPECT_EQ("", out.str());
        EXPECT_EQ(c.line, err.str());
    }
}

// What the main module is decides the mode; everything neither mode can run is refused
// with one line that says what it is, before anything is written.
TEST_F(PackerCommandLine, MainModulesNeitherModeCanRunAreRefused) {
    SyntheticModuleOptions x64_dll;
    x64_dll.dll = true;
    SyntheticModuleOptions x86_program;
    // The machine and the optional header's magic change together, because a 32-bit image differs
    // from an x64 one in both.
    x86_program.machine = 0x14C;
    x86_program.optional_magic = 0x10B;
    SyntheticModuleOptions x86_dll = x86_program;
    x86_dll.dll = true;
    SyntheticModuleOptions arm64_program;
    arm64_program.machine = 0xAA64;
    SyntheticModuleOptions arm64_dll = arm64_program;
    arm64_dll.dll = true;
    // With a run_code export present, the machine is the only thing left to refuse. The x86 DLL
    // has no such export and must still be reported as 32-bit, so the machine is judged first.
    arm64_dll.run_code = true;
    SyntheticModuleOptions native_program;
    native_program.subsystem = 1;
    SyntheticModuleOptions console_program;
    std::vector<unsigned char> cut = build_synthetic_module(console_program);
    cut.resize(0x100);  // ends inside the optional header
    std::vector<unsigned char> far_header = build_synthetic_module(console_program);
    // The field at 0x3C says where the PE header starts. This value lies past the end of the file
    // and is close enough to 2^32 that adding 0x18 in 32 bits would wrap to 8, which a careless
    // bounds check would accept.
    write_u32(&far_header[0x3C], 0xFFFFFFF0u);

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"notes.txt",
         {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'},
         "notes.txt' is not a Windows program or DLL: no MZ signature"},
        {"empty.dll", {}, "empty.dll' is not a Windows program or DLL: no MZ signature"},
        {"cut.exe", cut,
         "cut.exe' is not a Windows program or DLL: its optional header is cut short"},
        {"far.exe", far_header, "far.exe' is not a Windows program or DLL: no PE header"},
        {"x86.exe", build_synthetic_module(x86_program),
         "x86.exe' is a 32-bit program; only 64-bit (x64) ones can be packed"},
        {"x86.dll", build_synthetic_module(x86_dll),
         "x86.dll' is a 32-bit DLL; only 64-bit (x64) ones can be packed"},
        {"arm64.exe", build_synthetic_module(arm64_program),
         "arm64.exe' is an ARM64 program; only 64-bit (x64) ones can be packed"},
        {"arm64.dll", build_synthetic_module(arm64_dll),
         "arm64.dll' is an ARM64 DLL; only 64-bit (x64) ones can be packed"},
        {"plain.dll", build_synthetic_module(x64_dll),
         "plain.dll' is a DLL without a run_code export: give a DLL that exports run_code or an "
         "x64 program"},
        {"driver.exe", build_synthetic_module(native_program),
         "driver.exe' is an x64 program of subsystem 1, neither console nor windowed"},
        // The fixture stub carries the earlier descriptor, which has no launch flags.
        {"tool.exe", build_synthetic_module(console_program),
         "the stub is of an earlier form without launch settings, so it can't start a program as "
         "its main module; pack with the stub of this version"},
    };
    fs::path out = work / "out.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each module gets its own folder, so the module under test is the only one in the tree
        // and modules refused earlier can't affect the verdict.
        fs::path folder = work / "modules" / c.name;
        write_file(folder / c.name, c.bytes);
        write_file(folder / "data.txt", sample_bytes(10, 9));
        expect_one_error_line(
            run_tool(work, "pack " + folder.string() + " --main " + c.name + " -o " + out.string() +
                               " --stub " + stub.string()),
            c.message);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(std::vector<fs::path>{}, leftover_temporaries(work));
    }
}
