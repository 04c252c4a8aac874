// The packed executable's identity, through the zorble-pack command line: what list
// shows with every option, the refusals, the subsystem as the only change of --console,
// the main module's resources, and --checksum with verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "format/payload_descriptor_layout.h"
#include "pack/files/byte_order.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_section.h"
#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Three parent_path calls climb from this file to the root of the source tree: first to
// tests/pack, then to tests, then to the root. This rests on __FILE__, so if the build hands the
// compiler a relative path, the test has to run from a directory where that path still holds.
const fs::path SAMPLE_ICON = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "sample" /
                             "sample.ico";

// ICON is a placeholder that pack() swaps for the real icon path. The text starts with a blank
// because pack() appends it straight after the stub's path. BuildHost stands for a version string
// whose name is the tester's own, and FileDescription has blanks in its value so that the quoting
// is exercised too.
constexpr const char* EVERY_OPTION =
    " --console --icon ICON --file-version 1.2.3 --product-version 4.5.6.7"
    " --version-string CompanyName=Zorble --version-string 'FileDescription=A test, with blanks'"
    " --version-string LegalCopyright=© --version-string BuildHost=nowhere --execution-level requireAdministrator";

// Gives each test a folder of its own with a small bundle in app: a main.dll of 4000 bytes that
// exports run_code and a data.txt of 12 bytes. These sizes come back in the expected texts as 2
// entries and 4012 bytes, so a change here has to be carried through to them. The tests run the
// tool itself with run_tool and judge its status, its output and the files it wrote.
class PackerIdentity : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out. So found holds
    // a value below the check, and test bodies can use stub without asking again.
    void SetUp() override {
        std::optional<fs::path> found = test_stub_path();
        if (!found)
            GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB or the ZORBLE_PACK_TEST_STUB cache variable";
        work = temp.path();
        stub = *found;
        app = work / "app";
        write_file(app / "main.dll", run_code_dll_bytes(4000, 1));
        write_file(app / "data.txt", sample_bytes(12, 2));
    }
    // Builds the command line that packs app into output with main.dll as the main module. The
    // options go last with no separator, so they must be empty or start with a blank. A test that
    // needs another main module has to build its own line, as the program tests below do.
    std::string pack(const fs::path& output, std::string options) const {
        // The search minds upper and lower case, so it passes over --icon and finds the
        // placeholder behind it. Just the first match is replaced.
        size_t icon = options.find("ICON");
        if (icon != std::string::npos)
            options.replace(icon, 4, SAMPLE_ICON.string());
        return "pack " + app.string() + " --main main.dll -o " + output.string() + " --stub " + stub.string() +
               options;
    }
    // Reads the size from the stub in use, so the expected listings hold for whichever stub the
    // test is given. A stub without a manifest counts as 0 bytes.
    size_t stub_manifest_bytes() const {
        std::vector<unsigned char> image = read_file(stub);
        std::vector<Resource> resources = read_image_resources(image, read_pe_layout(image.data(), image.size()), "stub");
        const Resource* manifest = find_resource(resources, RESOURCE_TYPE_MANIFEST);
        return manifest != nullptr ? manifest->data.size() : 0;
    }
    // Takes the payload to be the last section and uses its virtual size, which is the exact
    // length. The raw size of a PE section may be larger, as it is rounded up to the file
    // alignment.
    uint64_t payload_length(const fs::path& exe) const {
        std::vector<unsigned char> image = read_file(exe);
        return read_pe_layout(image.data(), image.size()).sections.back().virtual_size;
    }
    TempDir temp;
    fs::path work, stub, app;
};
}  // namespace

TEST_F(PackerIdentity, ListShowsEveryOptionExactly) {
    // The name of the output matters here: no option sets OriginalFilename, and the listing below
    // expects it to be tool.exe.
    ToolRun pack_run = run_tool(work, pack(work / "tool.exe", EVERY_OPTION));
    ASSERT_EQ(0, pack_run.status) << pack_run.err;
    ToolRun list = run_tool(work, "list " + (work / "tool.exe").string());
    ASSERT_EQ(0, list.status) << list.err;
    // The stub's manifest with "asInvoker" replaced: eleven bytes longer.
    std::string manifest_bytes = std::to_string(stub_manifest_bytes() + 11);
    std::string expected =
        "subsystem: console (3)\n"
        "icon: 4 images: 16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 32-bit\n"
        "version information: file 1.2.3.0, product 4.5.6.7\n"
        "  CompanyName: Zorble\n"
        "  FileDescription: A test, with blanks\n"
        "  FileVersion: 1.2.3\n"
        "  LegalCopyright: \xC2\xA9\n"
        "  OriginalFilename: tool.exe\n"
        "  ProductVersion: 4.5.6.7\n"
        "  BuildHost: nowhere\n"
        "manifest: " +
        manifest_bytes +
        " bytes, execution level requireAdministrator\n"
        "main module: DLL (run_code)\n"
        "target directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (fresh)\n"
        "progress: auto\n"
        "        4000  main.dll\n"
        "          12  data.txt\n"
        "2 entries, 4012 bytes; payload " +
        std::to_string(payload_length(work / "tool.exe")) + " bytes\n";
    EXPECT_EQ(expected, list.out);

    // The same bundle without options shows the defaults: a windowed program with neither icon nor
    // version information, and the stub's manifest at its own length.
    ToolRun plain = run_tool(work, pack(work / "plain.exe", ""));
    ASSERT_EQ(0, plain.status) << plain.err;
    list = run_tool(work, "list " + (work / "plain.exe").string());
    // A result of 0 means the listing starts with this text. What follows the line of main.dll is
    // left unchecked here, as the exact comparison above covers it.
    EXPECT_EQ(0u, list.out.find("subsystem: windows (2)\n"
                                "icon: none\n"
                                "version information: none\n"
                                "manifest: " +
                                std::to_string(stub_manifest_bytes()) +
                                " bytes, execution level asInvoker\n"
                                "main module: DLL (run_code)\n"
                                "target directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (fresh)\n"
        "progress: auto\n"
                                "        4000  main.dll\n"))
        << list.out;
}

// Packs the same bundle with and without --console and compares the two files byte by byte, so a
// side effect of the option anywhere in the image shows up with its offset.
TEST_F(PackerIdentity, ConsoleChangesOnlyTheSubsystemAndTheChecksum) {
    ASSERT_EQ(0, run_tool(work, pack(work / "windowed.exe", "")).status);
    ASSERT_EQ(0, run_tool(work, pack(work / "console.exe", " --console")).status);
    std::vector<unsigned char> windowed = read_file(work / "windowed.exe");
    std::vector<unsigned char> console = read_file(work / "console.exe");
    // The loop below reads both files at the same index up to the size of the first, so unequal
    // sizes must end the test here.
    ASSERT_EQ(windowed.size(), console.size());
    // The offsets are taken from the windowed file and used for both, which works because the
    // headers may differ in nothing but the values of two fields.
    PeLayout layout = read_pe_layout(windowed.data(), windowed.size());
    EXPECT_EQ(SUBSYSTEM_WINDOWS_GUI, read_u16(windowed.data() + layout.optional_offset + OPTIONAL_SUBSYSTEM_OFFSET));
    EXPECT_EQ(SUBSYSTEM_WINDOWS_CONSOLE, read_u16(console.data() + layout.optional_offset + OPTIONAL_SUBSYSTEM_OFFSET));
    std::vector<size_t> differing;
    for (size_t at = 0; at < windowed.size(); ++at)
        if (windowed[at] != console[at])
            differing.push_back(at);
    // The checksum in the PE header is computed over the file's contents, so it changes along with
    // the subsystem. That is why its four bytes may differ as well.
    size_t checksum = layout.checksum_offset();
    size_t subsystem = layout.optional_offset + OPTIONAL_SUBSYSTEM_OFFSET;
    // The subsystem field is two bytes wide, but only its low byte may differ: the values are 2
    // and 3, so the high byte is 0 in both files.
    for (size_t at : differing)
        EXPECT_TRUE((at >= checksum && at < checksum + 4) || at == subsystem) << "byte " << at;
    // With an empty list the loop above would pass without having looked at a single byte.
    EXPECT_FALSE(differing.empty());
}

// Runs the tool once for each kind of bad input and expects the same behaviour from every refusal:
// status 1, nothing on standard output, one line on standard error and no output file.
TEST_F(PackerIdentity, BadInputGetsOneLineStatusOneAndNoOutput) {
    write_text_file(work / "text.ico", "not an icon at all");
    std::vector<unsigned char> icon = read_file(SAMPLE_ICON);
    // 3000 bytes keep the header and the list of images whole but not the image data, and the
    // message expects image 2 to be the one cut. The sample icon must stay at least this long, or
    // the iterator range would run past its end.
    write_file(work / "cut.ico", std::vector<unsigned char>(icon.begin(), icon.begin() + 3000));
    // An icon file has a 6-byte header and 16 bytes for each image in its list. With the sample's
    // four images the list ends at 6 + 4 * 16 = 70, so a cut at 20 falls inside the first list
    // entry.
    write_file(work / "header-only.ico", std::vector<unsigned char>(icon.begin(), icon.begin() + 20));
    write_text_file(work / "unclosed.manifest", "<?xml version=\"1.0\"?>\n<assembly><trustInfo></assembly>\n");
    write_text_file(work / "html.manifest", "<html></html>");
    write_text_file(work / "twice.manifest", "<assembly a='1' a='2'/>");
    // XML itself defines only amp, lt, gt, apos and quot, so nbsp is an error in a document that
    // doesn't declare it.
    write_text_file(work / "amp.manifest", "<assembly>&nbsp;</assembly>");
    // This one is well-formed and has the right root element. It is refused only because its case
    // also asks for an execution level, and there is no element to put the level in.
    write_text_file(work / "nolevel.manifest", "<assembly/>");
    write_file(work / "synthetic-stub.exe", build_synthetic_pe({}));
    // A DLL with run_code passes as a main module, so its case gets as far as the search for
    // resources and fails there. It lies in app because --main names a file inside the packed
    // folder.
    write_file(app / "plain.dll", with_run_code_export(build_synthetic_pe({})));
    write_text_file(app / "text.dll", "not a module");
    // All cases share this path and nothing removes it between them, so a case that wrongly writes
    // it makes the later ones fail as well. Look at the first failure.
    fs::path out = work / "out.exe";
    struct Case { std::string options; std::string message; };
    // Each message is only a part of the expected line, chosen to tell its refusal from the
    // others. The version cases sit at the edges of the rule: five numbers, an empty part, an
    // empty text, and 65536, which is one more than a 16-bit part can hold.
    const Case cases[] = {
        {" --icon " + (work / "text.ico").string(), "text.ico' is not an icon file (.ico)"},
        {" --icon " + (work / "cut.ico").string(),
         "cut.ico' is cut short: image 2 is not all there"},
        {" --icon " + (work / "header-only.ico").string(),
         "header-only.ico' is cut short: it ends inside its list"},
        {" --icon " + (work / "missing.ico").string(), "can't read the icon file"},
        {" --file-version 1.2.3.4.5",
         "option '--file-version' needs a version of one to four numbers"},
        {" --product-version 1.65536",
         "option '--product-version' needs a version of one to four numbers"},
        {" --file-version 1..2", "not '1..2'"},
        {" --file-version ''", "not ''"},
        {" --execution-level admin",
         "option '--execution-level' needs asInvoker, highestAvailable or "
         "requireAdministrator, not 'admin'"},
        {" --manifest " + (work / "unclosed.manifest").string(),
         "unclosed.manifest' is not well-formed XML: end tag 'assembly' does not close the open "
         "element (line 2)"},
        {" --manifest " + (work / "html.manifest").string(),
         "is not a manifest: its root element is 'html'"},
        {" --manifest " + (work / "twice.manifest").string(), "attribute 'a' is given twice"},
        {" --manifest " + (work / "amp.manifest").string(), "'&' does not start a reference"},
        {" --manifest " + (work / "nolevel.manifest").string() + " --execution-level asInvoker",
         "has no requestedExecutionLevel element with a level to change"},
        {" --version-string CompanyName",
         "option '--version-string' needs NAME=VALUE, not 'CompanyName'"},
        {" --version-string A=1 --version-string A=2", "version string 'A' is given twice"},
        {" --resources-from-main --main text.dll",
         "text.dll' is not a Windows program or DLL: no MZ signature"},
        {" --resources-from-main --main plain.dll",
         "plain.dll' has no icon and no version information for "
         "--resources-from-main"},
        {" --console --console", "option '--console' is given twice"},
        {" --icon " + SAMPLE_ICON.string() + " --stub " + (work / "synthetic-stub.exe").string(),
         "the stub's resources can't be replaced: it has no resource section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // An option given here a second time (--main, --stub) replaces the default one.
        std::string arguments = "pack " + app.string() + " -o " + out.string();
        // The blanks on both sides keep the search from matching --resources-from-main or
        // --manifest. It works because each options text starts with a blank.
        if (c.options.find(" --main ") == std::string::npos)
            arguments += " --main main.dll";
        if (c.options.find(" --stub ") == std::string::npos)
            arguments += " --stub " + stub.string();
        ToolRun run = run_tool(work, arguments + c.options);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        // Exactly one line break: a message spread over two lines fails, and so does one without
        // its end of line.
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        // rfind with position 0 looks at the start of the text only, so this asks whether the line
        // begins with the tool's name.
        EXPECT_EQ(0u, run.err.rfind("zorble-pack: ", 0)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Packs a donor with every option, makes it the main module, and compares what two further packs
// list: one takes everything from the main module, the other also sets a file version.
TEST_F(PackerIdentity, ResourcesFromMainAreTakenAndExplicitOptionsWin) {
    // A packed executable carries an icon group and version information like a DLL built
    // with a .rc file, so it serves as the main module here.
    // Made a DLL with run_code, so that it is a main module of the DLL mode.
    ASSERT_EQ(0, run_tool(work, pack(work / "donor.exe", EVERY_OPTION)).status);
    // This overwrites the main.dll that the donor was packed from, so it has to come after the
    // donor's pack and before the two below.
    write_file(app / "main.dll", with_run_code_export(read_file(work / "donor.exe")));
    ASSERT_EQ(0, run_tool(work, pack(work / "taken.exe", " --resources-from-main")).status);
    ASSERT_EQ(0, run_tool(work, pack(work / "mixed.exe", " --resources-from-main --file-version 9")).status);
    std::string donor = run_tool(work, "list " + (work / "donor.exe").string()).out;
    std::string taken = run_tool(work, "list " + (work / "taken.exe").string()).out;
    std::string mixed = run_tool(work, "list " + (work / "mixed.exe").string()).out;
    // Cuts out the text from first up to, but without, end. If first is missing the result is
    // empty. If end is missing, find returns npos and the length is larger than what is left, so
    // substr gives the rest of the text.
    auto lines_from = [](const std::string& text, const std::string& first, const std::string& end) {
        size_t start = text.find(first);
        return start == std::string::npos ? std::string() : text.substr(start, text.find(end, start) - start);
    };
    std::string donor_identity = lines_from(donor, "icon:", "manifest:");
    // Two empty texts would be equal, so the comparison below means something only if the donor's
    // part was found.
    EXPECT_NE("", donor_identity);
    // This takes in OriginalFilename too: the name stored in the main module is kept and is not
    // replaced by that of the new output file.
    EXPECT_EQ(donor_identity, lines_from(taken, "icon:", "manifest:"));
    // The donor is a console program, yet the result is windowed, as no --console was given.
    EXPECT_EQ(0u, taken.find("subsystem: windows (2)\n")) << "the subsystem is not a resource";
    EXPECT_EQ(lines_from(donor, "icon:", "version"), lines_from(mixed, "icon:", "version"));
    EXPECT_NE(std::string::npos, mixed.find("version information: file 9.0.0.0, product 9.0.0.0\n"
                                            "  FileVersion: 9\n"
                                            "  OriginalFilename: mixed.exe\n"
                                            "  ProductVersion: 9\n"
                                            "manifest:"))
        << mixed;
}

// Checks the frame header in the packed file itself, then what verify says about sound files, and
// last what it says when one bit of the payload is flipped.
TEST_F(PackerIdentity, ChecksumMarksTheFrameAndVerifyFindsEveryDamage) {
    ASSERT_EQ(0, run_tool(work, pack(work / "plain.exe", "")).status);
    ASSERT_EQ(0, run_tool(work, pack(work / "checked.exe", " --checksum")).status);
    ASSERT_EQ(0, run_tool(work, pack(work / "one-plain.exe", " --frames 1")).status);
    ASSERT_EQ(0, run_tool(work, pack(work / "one-checked.exe", " --frames 1 --checksum")).status);
    // One frame in the 2^27-window form without a content size either way for this small
    // bundle: by default because it is one frame's worth, with --frames 1 always.
    struct Case {
        const char* name;
        // In a Zstandard frame the bit 0x04 of this byte says that a checksum of the content
        // follows the data. It is the only bit that differs between the packs with and without
        // --checksum.
        unsigned char descriptor;
        // Zstandard keeps the window's exponent in the upper five bits: 0x88 >> 3 is 17, and 10 +
        // 17 = 27 gives the 2^27 window. The lower three bits are 0 and add nothing.
        int window;
        const char* verdict;
    };
    const char* plain =
        "sound, 2 entries, 4012 bytes; one frame in the fixed form; no content checksum "
        "(packed without --checksum); main module: DLL (run_code); fresh mode";
    const char* checked =
        "sound, 2 entries, 4012 bytes; one frame in the fixed form; content checksum verified; "
        "main module: DLL (run_code); fresh mode";
    const Case cases[] = {{"plain.exe", 0x00, 0x88, plain},
                          {"checked.exe", 0x04, 0x88, checked},
                          {"one-plain.exe", 0x00, 0x88, plain},
                          {"one-checked.exe", 0x04, 0x88, checked}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> image = read_file(work / c.name);
        PeSection payload = read_pe_layout(image.data(), image.size()).sections.back();
        // The frame starts behind the three bytes of the "ZBQ" header.
        const unsigned char* frame = image.data() + payload.raw_offset + 3;
        // The magic number of a Zstandard frame, stored with its lowest byte first.
        EXPECT_EQ(0xFD2FB528u, read_u32(frame));
        EXPECT_EQ(c.descriptor, frame[4]);
        EXPECT_EQ(c.window, frame[5]);
        ToolRun verify = run_tool(work, "verify " + (work / c.name).string());
        EXPECT_EQ(0, verify.status) << verify.err;
        EXPECT_EQ((work / c.name).string() + ": " + c.verdict + "\n", verify.out);
    }
    // The default and --frames 1 must give the same file to the last byte, although the output
    // names differ. A pack without version information lists no OriginalFilename that could tell
    // them apart.
    EXPECT_EQ(read_file(work / "plain.exe"), read_file(work / "one-plain.exe"));
    EXPECT_EQ(read_file(work / "checked.exe"), read_file(work / "one-checked.exe"));
    std::vector<unsigned char> image = read_file(work / "checked.exe");
    PeSection payload = read_pe_layout(image.data(), image.size()).sections.back();
    // Counted with the virtual size, so that the offsets below are measured from the payload's
    // last byte and not from the padding behind it.
    size_t end = payload.raw_offset + payload.virtual_size;
    struct Damage { const char* what; size_t offset; const char* message; };
    // Seen from the end, the last 12 bytes are the trailer, with its zero first and its length
    // last. The byte before them, at end - 13, is the last one of the frame's checksum. The header
    // case hits the third letter of "ZBQ".
    const Damage damages[] = {
        {"the content checksum", end - 13, "the payload is damaged: Restored data doesn't match checksum"},
        {"the trailer's zero", end - 12, "the payload is damaged: its trailer does not hold 0 and the payload's length less 8"},
        {"the trailer's length", end - 1, "the payload is damaged: its trailer does not hold 0 and the payload's length less 8"},
        {"the header", payload.raw_offset + 2, "the payload has no \"ZBQ\" header"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each case starts from the sound image, so exactly one byte is wrong at a time and the
        // message belongs to that byte.
        std::vector<unsigned char> damaged = image;
        // Flipping a bit changes the byte whatever it held, which writing a fixed value would not
        // ensure.
        damaged[damage.offset] ^= 0x40;
        write_file(work / "damaged.exe", damaged);
        ToolRun verify = run_tool(work, "verify " + (work / "damaged.exe").string());
        EXPECT_EQ(1, verify.status);
        EXPECT_EQ("", verify.out);
        EXPECT_EQ("zorble-pack: " + std::string(damage.message) + "\n", verify.err);
    }
}

namespace {
// The launch flags of the payload descriptor in the executable at path.
uint32_t launch_flags_of(const fs::path& path) {
    std::vector<unsigned char> image = read_file(path);
    // The first match counts. The payload is the last section, so a marker inside the packed data
    // would lie behind the one in the stub.
    auto found = std::search(image.begin(), image.end(), PAYLOAD_MARKER,
                             PAYLOAD_MARKER + PAYLOAD_MARKER_BYTES);
    // GoogleTest's ASSERT macros can't be used in a function that returns a value. So a missing
    // marker is recorded as a failure here, and the return below avoids reading through the end
    // iterator.
    EXPECT_NE(image.end(), found);
    return found == image.end() ? 0xFFFFFFFFu : read_u32(&*found + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET);
}

// The search for end begins where first was found, so an earlier occurrence is not taken by
// mistake. The result is empty when first is missing, and two such results compare equal.
std::string lines_between(const std::string& text, const std::string& first,
                          const std::string& end) {
    size_t start = text.find(first);
    return start == std::string::npos ? std::string()
                                      : text.substr(start, text.find(end, start) - start);
}
}  // namespace

// A packed executable of this build is itself an x64 console program with an icon,
// version information and a manifest that asks for requireAdministrator: as a main module
// it is packed in program mode and passes all of that on, unless options say otherwise.
TEST_F(PackerIdentity, ProgramLooksLikeItselfUnlessOptionsSayOtherwise) {
    // The donor is packed from main.dll, so this must happen before main.dll is removed and the
    // donor takes its place in app as tool.exe.
    ASSERT_EQ(0, run_tool(work, pack(work / "donor.exe", EVERY_OPTION)).status);
    fs::remove(app / "main.dll");
    fs::copy_file(work / "donor.exe", app / "tool.exe");
    // The fixture's pack() names main.dll as the main module, which is gone by now, so this builds
    // the line for tool.exe.
    auto pack_program = [&](const fs::path& output, const std::string& options) {
        return run_tool(work, "pack " + app.string() + " --main tool.exe -o " + output.string() +
                                  " --stub " + stub.string() + options);
    };
    ToolRun run = pack_program(work / "program.exe", "");
    ASSERT_EQ(0, run.status) << run.err;
    run = pack_program(work / "explicit.exe",
                       " --execution-level highestAvailable --file-version 9");
    ASSERT_EQ(0, run.status) << run.err;
    std::string donor = run_tool(work, "list " + (work / "donor.exe").string()).out;
    std::string program = run_tool(work, "list " + (work / "program.exe").string()).out;
    std::string explicit_options = run_tool(work, "list " + (work / "explicit.exe").string()).out;

    // This span covers subsystem, icon, version information and manifest. It stops before the main
    // module's line, which has to differ: the donor holds a DLL, the new file a program.
    EXPECT_EQ(lines_between(donor, "subsystem:", "main module:"),
              lines_between(program, "subsystem:", "main module:"));
    EXPECT_NE(
        std::string::npos,
        program.find("execution level requireAdministrator\nmain module: program (console)\n"))
        << program;
    // No --console was given for this pack, so the console subsystem can only come from the main
    // module. The icon below is kept in the same way, while the version and the level follow the
    // options.
    EXPECT_EQ(0u, explicit_options.find("subsystem: console (3)\n")) << explicit_options;
    EXPECT_EQ(lines_between(donor, "icon:", "version"),
              lines_between(explicit_options, "icon:", "version"));
    EXPECT_NE(std::string::npos,
              explicit_options.find("version information: file 9.0.0.0, product 9.0.0.0\n"))
        << explicit_options;
    EXPECT_NE(std::string::npos, explicit_options.find("execution level highestAvailable\n"))
        << explicit_options;
    // Compared for equality, so a further flag, such as the one for cache mode, would fail the
    // test as well.
    EXPECT_EQ(LAUNCH_FLAG_PROGRAM_MODE, launch_flags_of(work / "program.exe"));
    EXPECT_EQ(0u, launch_flags_of(work / "donor.exe")) << "a DLL-mode pack sets no flag";

    ToolRun verify = run_tool(work, "verify " + (work / "program.exe").string());
    EXPECT_EQ(0, verify.status) << verify.err;
    EXPECT_NE(std::string::npos, verify.out.find("; main module: program (console); fresh mode\n"))
        << verify.out;

    // A windowed program without resources keeps the stub's windowed subsystem and manifest.
    SyntheticModuleOptions windowed;
    windowed.subsystem = 2;
    fs::remove(app / "tool.exe");
    write_file(app / "tool.exe", build_synthetic_module(windowed));
    ASSERT_EQ(0, pack_program(work / "windowed.exe", "").status);
    // The four blanks given as the end are the start of the first entry's indented line, so the
    // comparison covers everything above the list of files.
    EXPECT_EQ("subsystem: windows (2)\nicon: none\nversion information: none\nmanifest: " +
                  std::to_string(stub_manifest_bytes()) +
                  " bytes, execution level asInvoker\n"
                  "main module: program (windowed)\n"
                  "target directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (fresh)\n"
        "progress: auto\n",
              lines_between(run_tool(work, "list " + (work / "windowed.exe").string()).out,
                            "subsystem:", "    "));
}

// Makes an executable whose flag contradicts its contents: it is packed from a DLL, then the flag
// for program mode is written into its descriptor. Verify has to compare the flag with the kind of
// the first entry to notice.
TEST_F(PackerIdentity, VerifyRefusesAProgramFlagOverADll) {
    ASSERT_EQ(0, run_tool(work, pack(work / "dll.exe", "")).status);
    std::vector<unsigned char> image = read_file(work / "dll.exe");
    auto found = std::search(image.begin(), image.end(), PAYLOAD_MARKER,
                             PAYLOAD_MARKER + PAYLOAD_MARKER_BYTES);
    // Must be an ASSERT, because the next statement writes through the iterator.
    ASSERT_NE(image.end(), found);
    // Replaces the whole flags field, which a DLL-mode pack without options leaves at 0.
    write_u32(&*found + PAYLOAD_DESCRIPTOR_FLAGS_OFFSET, LAUNCH_FLAG_PROGRAM_MODE);
    write_file(work / "flagged.exe", image);
    ToolRun verify = run_tool(work, "verify " + (work / "flagged.exe").string());
    EXPECT_EQ(1, verify.status);
    EXPECT_EQ(
        "zorble-pack: the executable starts its main module as a program, but the first entry is a "
        "DLL\n",
        verify.err);
}

// The form `list` prints, with backslashes, names the main module on every host: on Linux
// too, where a backslash is no separator of the file system.
TEST_F(PackerIdentity, MainModuleGivenWithBackslashesIsFoundInItsFolder) {
    fs::remove(app / "main.dll");
    // The file is written with the host's own separator, while the command line below names it
    // with a backslash. The packer has to bring the two together.
    write_file(app / "bin" / "tool.exe", build_synthetic_module(SyntheticModuleOptions{}));
    ToolRun run = run_tool(work, "pack " + app.string() + " --main 'bin\\tool.exe' -o " +
                                     (work / "out.exe").string() + " --stub " + stub.string());
    ASSERT_EQ(0, run.status) << run.err;
    std::string listing = run_tool(work, "list " + (work / "out.exe").string()).out;
    EXPECT_NE(std::string::npos, listing.find("main module: program (console)\n")) << listing;
    EXPECT_NE(std::string::npos, listing.find("  bin\\tool.exe\n")) << listing;
    // The main module must be the first entry, and the listing follows the order of the entries.
    EXPECT_LT(listing.find("bin\\tool.exe"), listing.find("data.txt")) << "the main module first";
}
