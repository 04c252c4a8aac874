// zorble-pack pack --target-dir and --cache, run as a process: good specs packed, listed
// and verified with their mode; bad ones one line, status 1 and no output file.
#include <gtest/gtest.h>

#include <regex>

#include "tests/pack/support/synthetic_pe.h"
#include "tests/pack/support/temp_dir.h"
#include "tests/pack/support/tool_run.h"

namespace fs = std::filesystem;

namespace {
// Packs one small app with varying options. The size of 4000 for main.dll is also what target_line
// looks for in the listing, so the two have to change together.
class PackerTargetDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<fs::path> found = test_stub_path();
        if (!found)
            GTEST_SKIP() << "no stub built: set ZORBLE_PACK_TEST_STUB";
        stub = *found;
        work = temp.path();
        write_file(work / "app" / "main.dll", run_code_dll_bytes(4000, 1));
        write_file(work / "app" / "data.txt", sample_bytes(12, 2));
    }
    // Builds the arguments for one pack run. An empty with_stub means the fixture's stub, so a
    // case names a stub just when it needs another.
    std::string pack(const fs::path& output, const std::string& options,
                     const fs::path& with_stub = {}) const {
        return "pack " + (work / "app").string() + " --main main.dll -o " + output.string() +
               " --stub " + (with_stub.empty() ? stub : with_stub).string() + " " + options;
    }
    // Returns the "target directory" line without its newline. The pattern wants the main.dll row
    // directly below it, so this checks the order of the listing too. Without a match the whole
    // output comes back, and the caller's comparison fails with that text shown.
    std::string target_line(const fs::path& exe) const {
        ToolRun list = run_tool(work, "list " + exe.string());
        EXPECT_EQ(0, list.status) << list.err;
        std::smatch line;
        std::regex pattern("(^|\n)(target directory: [^\n]*)\n *4000  main\\.dll\n");
        return std::regex_search(list.out, line, pattern) ? line[2].str() : "no line: " + list.out;
    }
    TempDir temp;
    fs::path work;
    fs::path stub;
};
}  // namespace

// Packs with each option set, then checks that list and verify report the same directory and mode.
TEST_F(PackerTargetDirectory, GoodSpecsArePackedListedAndVerifiedWithTheirMode) {
    struct Case {
        std::string options;
        std::string line;  // ID stands for the 16 hex digits of the payload id
        std::string verdict;
    };
    // The table also fixes how a spec is changed: '/' comes back as '\', and the letter case of
    // tokens stays as given. A spec without a per-run token, such as the one under C:\Tools, gets
    // cache mode even without --cache.
    const Case cases[] = {
        {"", "target directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (fresh)", "fresh mode"},
        {"--target-dir '{PROGRAM_DIR}\\run_{PID}_{RANDOM}'",
         "target directory: {PROGRAM_DIR}\\run_{PID}_{RANDOM} (fresh)", "fresh mode"},
        {"--target-dir '{program_base}.{time}'", "target directory: {program_base}.{time} (fresh)",
         "fresh mode"},
        {"--target-dir '{HOME}/runs/x_{TIME_US}'",
         "target directory: {HOME}\\runs\\x_{TIME_US} (fresh)", "fresh mode"},
        {"--target-dir 'C:\\Tools\\caf\xC3\xA9'",
         "target directory: C:\\Tools\\caf\xC3\xA9 (cache, id ID)", "cache mode, id ID verified"},
        {"--cache --target-dir '{CACHE_DIR}\\Vendor\\Tool'",
         "target directory: {CACHE_DIR}\\Vendor\\Tool (cache, id ID)",
         "cache mode, id ID verified"},
        {"--cache", "target directory: {CACHE_DIR}\\zorble-onefile\\Good-TAG (cache, id ID)",
         "cache mode, id ID verified"},
    };
    const std::regex id("[0-9a-f]{16}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The name is the same for all cases because --cache alone puts it into the directory, as
        // Good-TAG. Each pack replaces the one before.
        fs::path exe = work / "Good.exe";
        ToolRun packed = run_tool(work, pack(exe, c.options));
        ASSERT_EQ(0, packed.status) << packed.err;
        std::string line = target_line(exe);
        // The blank in the pattern ends the tag after exactly 8 digits and is put back by the
        // replacement. So "Good-0123abcd (cache, id 0123456789abcdef)" becomes "Good-TAG (cache,
        // id ID)".
        const std::regex tag("-[0-9a-f]{8} ");  // the program's tag behind the output name
        EXPECT_EQ(c.line, std::regex_replace(std::regex_replace(line, id, "ID"), tag, "-TAG "))
            << line;
        ToolRun verify = run_tool(work, "verify " + exe.string());
        EXPECT_EQ(0, verify.status) << verify.err;
        // Takes what follows the last "; " up to the end of the output, newline included, which is
        // why the expected verdict gets one appended.
        std::string verdict = verify.out.substr(verify.out.rfind("; ") + 2);
        EXPECT_EQ(c.verdict + "\n", std::regex_replace(verdict, id, "ID"));
        if (c.line.find("(cache") != std::string::npos) {
            // The listed line ends in the id and a ')'. Starting behind the last blank and taking
            // 16 characters drops the bracket, and verify must show that same id; the masked
            // comparisons above can't tell two ids apart.
            EXPECT_NE(std::string::npos, verify.out.find(line.substr(line.rfind(' ') + 1, 16)));
        }
    }
}

// Each case must fail before an output file exists, whether the spec, the mode or the stub is at
// fault.
TEST_F(PackerTargetDirectory, BadSpecsGiveOneLineStatusOneAndNoOutputFile) {
    fs::path old_stub = work / "old-stub.exe";
    write_file(old_stub, build_synthetic_pe({}));  // the descriptor of the form without room
    struct Case {
        std::string options;
        std::string message;
        fs::path with_stub;
    };
    // The length case sits one over the limit: "C:\" is 3 units and 509 more make 512. The last
    // two rows use options that are good in themselves, so the refusal comes from the old stub.
    const Case cases[] = {
        {"--target-dir ''", "--target-dir '': an empty spec", {}},
        {"--target-dir '{TEMP}\\x{NOPE}'", "the unknown token '{NOPE}'", {}},
        {"--target-dir '{TEMP}\\x_{PID'", "a '{' that is not closed", {}},
        {"--target-dir '{TEMP}\\x}'", "a '}' outside a token", {}},
        {"--target-dir '{TEMP}\\\\x'", "an empty path component", {}},
        {"--target-dir '{TEMP}\\..\\x'", "a '.' or '..' component", {}},
        {"--target-dir '{TEMP}\\a|b'", "the character '|', which Windows can't have in a path", {}},
        {"--target-dir 'runs\\x_{PID}'", "not a full path", {}},
        {"--target-dir '{TEMP}\\x_{PID}\\y'", "outside the last component", {}},
        {"--target-dir 'C:\\" + std::string(509, 'x') + "'",
         "longer than 511 UTF-16 units (512)",
         {}},
        {"--cache --target-dir '{CACHE_DIR}\\x_{RANDOM}'", "--cache can't take {PID}", {}},
        {"--cache", "the stub was built before launch settings", old_stub},
        {"--target-dir '{TEMP}\\x_{PID}'", "the stub was built before launch settings", old_stub},
    };
    // One path serves all cases, so a file left behind by one would fail the later ones as well.
    fs::path out = work / "out.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        expect_one_error_line(run_tool(work, pack(out, c.options, c.with_stub)), c.message);
        EXPECT_FALSE(fs::exists(out));
    }
    // With --cache alone the directory takes the output's name, and here that name holds what
    // reads as a {PID} token. The packer must ask for --target-dir rather than build a spec from
    // it.
    fs::path braced = work / "t{PID}.exe";
    expect_one_error_line(run_tool(work, pack(braced, "--cache")), "give --target-dir");
    EXPECT_FALSE(fs::exists(braced));
}
