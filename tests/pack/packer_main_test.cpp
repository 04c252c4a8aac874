// The zorble-pack command line, run as a process: pack, list, extract, embed, and the
// user errors with their one line, status 1 and no output file.
#include "pack/commands.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "pack/entry_list_writer.h"
#include "pack/payload_writer.h"
#include "pack/pe_image.h"
#include "pack/utf16.h"
#include "tests/pack/support/pe_structure_check.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"

namespace fs = std::filesystem;

// What one run of the tool left behind; status is -1 if the process did not exit by itself, for
// example after a signal.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

static std::string read_text(const fs::path& path) {
    std::vector<unsigned char> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the built zorble-pack with arguments (paths without blanks or quotes).
static ToolRun run_tool(const fs::path& work, const std::string& arguments,
                        const fs::path& tool = ZORBLE_PACK_TOOL) {
    // The shell sends both streams to files, so the tool sees no terminal on stderr, and input
    // from /dev/null keeps it from waiting for a user.
    std::string command = tool.string() + " " + arguments + " >" + (work / "stdout.txt").string() + " 2>" +
                          (work / "stderr.txt").string() + " </dev/null";
    int raw = std::system(command.c_str());
    ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(work / "stdout.txt"), read_text(work / "stderr.txt")};
    // Removed once read, so the work folder holds only what the test and the tool put there.
    fs::remove(work / "stdout.txt");
    fs::remove(work / "stderr.txt");
    return run;
}

// Gives each test its own work folder with a synthetic stub and a small application tree. The
// tests then run the built tool on them and judge its exit status, its two streams and the files
// it leaves.
class PackerCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        work = temp.path();
        stub = work / "stub.exe";
        write_file(stub, build_synthetic_pe({}));
        app = work / "app";
        write_file(app / "main.dll", sample_bytes(4000, 1));
        // The five files cover a subfolder, a larger file, an empty one and a name outside ASCII
        // (UTF-8 for u with diaeresis). ListShowsEntriesInOrderWithSizesAndTotals and
        // ExtractGivesBackTheTreeByteForByte rely on their number and sizes.
        write_file(app / "data" / "big.bin", sample_bytes(200000, 2));
        write_file(app / "data" / "empty", {});
        write_file(app / "Readme.txt", sample_bytes(12, 3));
        write_file(app / "\xC3\xBC" / "x.txt", sample_bytes(5, 4));
    }
    // Names the stub outright, so these runs don't depend on the tool's search for one.
    std::string pack_arguments(const fs::path& output) const {
        return "pack " + app.string() + " --main main.dll -o " + output.string() + " --stub " + stub.string();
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
    // The main file comes first, sizes are right-aligned in 12 columns and paths use backslashes.
    // The total is 4000 + 12 + 200000 + 0 + 5 = 204017 bytes. The payload's size is taken from the
    // image, because it is the size of the packed form and not of the files.
    std::string expected = "subsystem: windows (2)\n"
                           "icon: none\n"
                           "version information: none\n"
                           "manifest: none\n"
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
    size_t compared = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(app)) {
        if (!entry.is_regular_file())
            continue;
        // The path relative to the application folder is put under the copy, so a file extracted
        // to the wrong subfolder is missed here.
        fs::path copy = work / "copy" / entry.path().lexically_relative(app);
        SCOPED_TRACE(copy.string());
        EXPECT_EQ(read_file(entry.path()), read_file(copy));
        ++compared;
    }
    // Guards against a loop that compared nothing or too little.
    EXPECT_EQ(5u, compared);
    size_t extracted = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work / "copy"))
        extracted += entry.is_regular_file() ? 1 : 0;
    // Counted from the other side: the comparison above would not notice files that extract added.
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
    // The virtual size gives the exact length, 6 bytes here, so the payload can be cut out of the
    // section without any padding.
    EXPECT_EQ(garbage.size(), section.virtual_size);
    EXPECT_EQ(garbage, std::vector<unsigned char>(image.begin() + section.raw_offset,
                                                  image.begin() + section.raw_offset + garbage.size()));
}

TEST_F(PackerCommandLine, FindsTheStubInTheInstallLayoutWithoutStubOption) {
    fs::create_directories(work / "root" / "bin");
    fs::create_directories(work / "root" / "share" / "zorble-onefile");
    // The tool itself is copied, because the search starts from the place of the running program.
    fs::copy_file(ZORBLE_PACK_TOOL, work / "root" / "bin" / "zorble-pack");
    fs::copy_file(stub, work / "root" / "share" / "zorble-onefile" / "zorble-launcher.exe");
    std::string arguments = "pack " + app.string() + " --main main.dll -o " + (work / "out.exe").string();
    // Started through its copy in root/bin; the default tool would search around its own folder.
    ToolRun run = run_tool(work, arguments, work / "root" / "bin" / "zorble-pack");
    EXPECT_EQ(0, run.status) << run.err;
    fs::remove(work / "root" / "share" / "zorble-onefile" / "zorble-launcher.exe");
    // With the stub gone from share, the error names a place beside the tool, so that folder
    // belongs to the search too.
    run = run_tool(work, arguments, work / "root" / "bin" / "zorble-pack");
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("root/bin/zorble-launcher.exe' does not exist")) << run.err;
}

TEST_F(PackerCommandLine, UserErrorsGiveOneLineStatusOneAndNoOutputFile) {
    // This device name makes the whole app folder unfit for packing, so the cases about other
    // errors use clean_app.
    write_file(app / "sub" / "con.txt", {});
    fs::path clean_app = work / "clean";
    write_file(clean_app / "main.dll", {1});
    write_file(work / "not-a-launcher.exe", build_synthetic_pe({.marker_count = 0}));
    write_file(work / "text.exe", {'h', 'i'});
    fs::path out = work / "out.exe";
    std::string with_stub = " -o " + out.string() + " --stub " + stub.string();
    struct Case { std::string arguments; std::string message; };
    // Each command has one thing wrong, so its message can't come from another check.
    // '../app/main.dll' does exist, which makes its place the only reason to refuse it, and level
    // 23 is one above the limit.
    const Case cases[] = {
        {"pack " + (work / "nothing").string() + " --main main.dll" + with_stub, "is not a folder"},
        {"pack " + clean_app.string() + " --main ../app/main.dll" + with_stub, "lies outside APP_DIR"},
        {"pack " + clean_app.string() + " --main missing.dll" + with_stub, "does not exist"},
        {"pack " + app.string() + " --main main.dll" + with_stub, "con.txt' can't be packed: its name has the device name 'CON'"},
        {"pack " + clean_app.string() + " --main main.dll -o " + (work / "no-such-dir" / "out.exe").string() +
             " --stub " + stub.string(),
         "its folder is missing or not writable"},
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
        ToolRun run = run_tool(work, c.arguments);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        // Exactly one line break means a message of one line, with nothing printed before or after
        // it.
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(0u, run.err.rfind("zorble-pack: ", 0)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_FALSE(fs::exists(out));
        // A failed run must not leave a temporary file beside the output either.
        for (const fs::directory_entry& entry : fs::directory_iterator(work))
            EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp-")) << entry.path();
    }
}

TEST_F(PackerCommandLine, ExtractRefusesNamesThatWouldLeaveTheFolder) {
    // Parent steps, a rooted path and drive prefixes, with both kinds of slash.
    // 'a\\..\\..\\evil.txt' goes one folder down and two up, so it ends above its start.
    const char16_t* names[] = {u"..\\evil.txt", u"a\\..\\..\\evil.txt", u"\\evil.txt", u"C:\\evil.txt", u"c:evil.txt",
                               u"a/../../evil.txt"};
    for (const char16_t* name : names) {
        SCOPED_TRACE(printable_utf8(name));
        // Built directly from an entry list, since names like these can't come from walking a
        // folder; embed then takes the payload as it is.
        std::vector<unsigned char> payload =
            payload_from_entry_list(entry_list_bytes({{name, {'x'}}}), payload_frame_parameters(3));
        write_file(work / "payload.bin", payload);
        ASSERT_EQ(0, run_tool(work, "embed " + (work / "payload.bin").string() + " -o " + (work / "bad.exe").string() +
                                        " --stub " + stub.string())
                         .status);
        // The target lies two levels below work, so a name that climbs one or two levels would
        // still land where the checks below look.
        ToolRun run = run_tool(work, "extract " + (work / "bad.exe").string() + " " + (work / "box" / "inner").string());
        EXPECT_EQ(1, run.status);
        EXPECT_NE(std::string::npos, run.err.find("it would land outside the folder")) << run.err;
        EXPECT_FALSE(fs::exists(work / "box" / "evil.txt"));
        EXPECT_FALSE(fs::exists(work / "evil.txt"));
    }
}

TEST(RunPacker, PrintsHelpForEachCommandAndTheVersion) {
    const char* commands[] = {"pack", "embed", "list", "extract", "verify"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        // run_packer is called in this process with string streams, so no tool has to be started.
        std::ostringstream out, err;
        EXPECT_EQ(0, run_packer({command, "--help"}, out, err));
        // Help was asked for, so it belongs on the output stream and the error stream stays empty.
        EXPECT_EQ(0u, out.str().rfind(std::string("usage: zorble-pack ") + command, 0));
        EXPECT_EQ("", err.str());
    }
    std::ostringstream out, err;
    EXPECT_EQ(0, run_packer({"pack", "--help"}, out, err));
    // The help text has to name the folder where the stub is looked for.
    EXPECT_NE(std::string::npos, out.str().find("../share/zorble-onefile/"));
    std::ostringstream version, none;
    EXPECT_EQ(0, run_packer({"--version"}, version, none));
    // The version macro must be a string literal, as it is joined with its neighbours at compile
    // time.
    EXPECT_EQ("zorble-pack " ZORBLE_PACK_VERSION_TEXT "\n", version.str());
}
