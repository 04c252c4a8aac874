// Unpacking the entry list: the files on disk against the records they came from, the
// nested instance's stop at the first name, the directory table's rules, and the fatal
// ends of a payload that cannot be unpacked.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/launcher_state.h"
#include "file_tree.h"
#include "paths/wide_buffer.h"
#include "payload/extract.h"
#include "format/payload_format.h"
#include "payload/payload_reader.h"
#include "pack/bundle/payload_writer.h"
#include "payload_builder.h"
#include "payload_fixture.h"

namespace {
// A unit written past entry_name lands in entry_path: the long-name test guards it there.
static_assert(offsetof(LauncherState, entry_path) ==
                  offsetof(LauncherState, entry_name) + sizeof(LauncherState::entry_name),
              "entry_path must follow entry_name");
constexpr wchar_t ENTRY_PATH_GUARD[] = L"guard";

// Each test gets a target directory that does not exist yet, below a scratch directory.
class Extraction : public PayloadStateTest {
protected:
    void SetUp() override {
        PayloadStateTest::SetUp();
        copy_wide_bounded(launcher_state.target_directory, target_.c_str(), PATH_CAPACITY);
    }
    // Unpacks the records as a parent instance does, up to close_payload.
    void unpack_as_parent(const std::vector<EntryRecord>& records) {
        open_for_unpack(build_payload_of(records));
        unpack_payload();
        close();
    }
    std::wstring remembered(int slot) const {
        return launcher_state.created_directories[slot];
    }

    ScratchDirectory scratch_;
    std::wstring target_ = scratch_ / L"target";
};

class UnpackPayload : public Extraction {};
class UnpackPayloadDeathTest : public Extraction {};
class CreateDirectoryCached : public Extraction {};
class CreateParentDirectories : public Extraction {};

std::map<std::wstring, std::string> expected_tree(const std::vector<EntryRecord>& records) {
    std::map<std::wstring, std::string> tree;
    for (const EntryRecord& record : records)
        tree[record.name] = record.bytes;  // a later record replaces an earlier one
    return tree;
}

std::wstring profile_directory() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder);
    std::wstring path = folder;
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// A drive letter that names no drive here, as "X:".
std::wstring missing_drive() {
    DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
        if ((drives & (1u << (letter - L'A'))) == 0)
            return std::wstring(1, letter) + L":";
    }
    return L"";
}

// Runs at the exit of a death test's child: whether the field behind entry_name held.
void report_entry_path_guard() {
    fputs(wcscmp(launcher_state.entry_path, ENTRY_PATH_GUARD) == 0 ? "guard intact\n"
                                                                   : "guard overwritten\n",
          stderr);
    fflush(stderr);
}
}  // namespace

TEST_F(UnpackPayload, WritesEveryEntryOfATreeByteForByte) {
    const std::vector<EntryRecord> records = {
        {L"a\\b\\c\\main.dll", pattern_bytes(5000, 11)},  // first, three levels deep
        {L"top.txt", "top level"},
        {L"empty_first", ""},
        {L"x\\y\\z\\w\\deep.bin", pattern_bytes(700, 12)},
        {L"empty_second", ""},
        {L"a\\b\\sibling.txt", "beside c"},
        {L"piece_32768.bin", pattern_bytes(WRITE_PIECE_BYTES, 13)},
        {L"piece_32769.bin", pattern_bytes(WRITE_PIECE_BYTES + 1, 14)},
        {L"large.bin", pattern_bytes(DECODER_OUTPUT_BYTES * 2 + 5, 15)},
        {L"d\u00e9j\u00e0 vu\\\u65e5\u672c\u8a9e \U0001F600.txt", "non-ASCII name"},
        {L"x\\empty_last", ""},
    };
    ASSERT_FALSE(directory_exists(target_));
    unpack_as_parent(records);
    EXPECT_EQ(expected_tree(records), list_tree(target_));
    EXPECT_EQ(target_ + L"\\a\\b\\c\\main.dll", launcher_state.main_module_path);
}

namespace {
std::vector<unsigned char> payload_in_frames_of(const std::vector<EntryRecord>& records,
                                                size_t frame_bytes) {
    std::string list = build_entry_list(records);
    return payload_in_frames(std::vector<unsigned char>(list.begin(), list.end()),
                             payload_frame_parameters(3), frame_bytes);
}

bool has_several_cores() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    return (process_mask & (process_mask - 1)) != 0;
}
}  // namespace

// Frames that end inside names, sizes and contents, decoded on workers while the main
// thread writes; one frame takes the streaming decoder alone.
TEST_F(UnpackPayload, FramesDecodedOnWorkersGiveEveryEntryByteForByte) {
    const std::vector<EntryRecord> records = {
        {L"main.dll", pattern_bytes(70000, 21)},
        {L"a\\b\\first.bin", pattern_bytes(WRITE_PIECE_BYTES * 3 + 7, 22)},
        {L"empty", ""},
        {L"a\\long name of the second file.txt", pattern_bytes(123457, 23)},
        {L"c\\large.bin", pattern_bytes(DECODER_OUTPUT_BYTES * 3 + 1, 24)},
    };
    struct Case {
        size_t frame_bytes;
        bool on_workers;
    };
    const Case cases[] = {{4096, true}, {7777, true}, {65536, true}, {size_t{8} << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frames of " << c.frame_bytes << " bytes");
        reset_payload_state();
        std::wstring target = scratch_ / (L"frames" + std::to_wstring(c.frame_bytes));
        copy_wide_bounded(launcher_state.target_directory, target.c_str(), PATH_CAPACITY);
        std::vector<unsigned char> payload = payload_in_frames_of(records, c.frame_bytes);
        open_for_unpack(std::string(payload.begin(), payload.end()));
        unpack_payload();
        bool workers_ran = launcher_state.frames.worker_count > 0;
        close();
        EXPECT_EQ(c.on_workers && has_several_cores(), workers_ran);
        EXPECT_EQ(0, launcher_state.frames.worker_count);  // joined by close_payload
        EXPECT_EQ(expected_tree(records), list_tree(target));
    }
}

// Frames of several megabytes of compressed bytes are decoded a piece at a time, and the
// writer writes each piece while the worker decodes the next: what it wrote must still be
// the list, byte for byte, at every seam between pieces and frames.
TEST_F(UnpackPayload, FramesWrittenWhileTheirWorkersStillDecodeThemGiveEveryEntryByteForByte) {
    const std::vector<EntryRecord> records = {
        {L"main.dll", pattern_bytes(50000, 31)},
        {L"big\\half random.bin", pattern_bytes(size_t{9} << 20, 32)},  // about 4.5 MiB packed
        {L"after.bin", pattern_bytes(WRITE_PIECE_BYTES * 2 + 5, 33)},
    };
    std::vector<unsigned char> payload = payload_in_frames_of(records, size_t{4} << 20);
    open_for_unpack(std::string(payload.begin(), payload.end()));
    unpack_payload();
    bool workers_ran = launcher_state.frames.worker_count > 0;
    close();
    EXPECT_EQ(has_several_cores(), workers_ran);
    EXPECT_EQ(expected_tree(records), list_tree(target_));
}

// A cache fill that could not be put in place is followed by a fresh unpack of the same
// payload: the second open starts at the header again, the main module is the second
// directory's, and both trees are whole.
TEST_F(UnpackPayload, UnpacksTheSamePayloadAgainAfterItIsClosed) {
    const std::vector<EntryRecord> records = {
        {L"sub\\main.dll", pattern_bytes(9000, 41)},
        {L"b\\c.bin", pattern_bytes(WRITE_PIECE_BYTES + 3, 42)},
    };
    std::vector<unsigned char> payload = payload_in_frames_of(records, 4096);
    const std::string bytes(payload.begin(), payload.end());
    open_for_unpack(bytes);
    unpack_payload();
    close();
    const std::wstring second = scratch_ / L"second";
    copy_wide_bounded(launcher_state.target_directory, second.c_str(), PATH_CAPACITY);
    open_payload_for_unpack();  // the same bytes, as the descriptor left them
    unpack_payload();
    close();
    EXPECT_EQ(expected_tree(records), list_tree(target_));
    EXPECT_EQ(expected_tree(records), list_tree(second));
    EXPECT_EQ(second + L"\\sub\\main.dll", launcher_state.main_module_path);
    EXPECT_STREQ(L"sub\\main.dll", launcher_state.main_module_name);
}

TEST_F(UnpackPayload, NestedInstanceReadsTheFirstNameOfFramesWithoutWorkers) {
    std::vector<unsigned char> payload = payload_in_frames_of(
        {{L"sub\\main.dll", pattern_bytes(9000, 31)}, {L"b", "b"}}, 4096);
    open(std::string(payload.begin(), payload.end()));
    read_main_module_name();
    EXPECT_EQ(0, launcher_state.frames.worker_count);
    EXPECT_FALSE(launcher_state.frames.active);
    EXPECT_EQ(target_ + L"\\sub\\main.dll", launcher_state.main_module_path);
    EXPECT_FALSE(directory_exists(target_));
}

TEST_F(UnpackPayload, SecondRecordOfTheSameNameWins) {
    const std::vector<EntryRecord> records = {
        {L"main.dll", "module"},
        {L"twice.txt", "the first record, longer than the second"},
        {L"between.txt", "between"},
        {L"twice.txt", "second"},
        {L"sub\\twice_to_empty.txt", "first"},
        {L"sub\\twice_to_empty.txt", ""},
    };
    unpack_as_parent(records);
    EXPECT_EQ(expected_tree(records), list_tree(target_));
    EXPECT_EQ("second", read_file(target_ + L"\\twice.txt"));
}

// The parent's target directory is always new (a planted one is refused), so a file can
// only exist already at an entry's path through an earlier record of the same name.
TEST_F(UnpackPayload, ReplacesFilesThatAlreadyExist) {
    struct Case { const wchar_t* name; const char* existing; const char* unpacked; };
    const Case cases[] = {
        {L"main.dll", "an older and longer module", "module"},
        {L"sub\\emptied.txt", "old contents", ""},  // cut to zero length
        {L"sub\\same_length.txt", "old", "new"},
    };
    std::vector<EntryRecord> records;
    for (const Case& c : cases)
        records.push_back({c.name, c.existing});
    for (const Case& c : cases)
        records.push_back({c.name, c.unpacked});
    unpack_as_parent(records);
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_TRUE(file_exists(target_ + L"\\" + c.name));
        EXPECT_EQ(c.unpacked, read_file(target_ + L"\\" + c.name));
    }
}

// Each file stands ten new directories deep, so that the table fills after about a hundred
// files; the files after it go into directories that are created but not remembered.
TEST_F(UnpackPayload, FilesLandInMoreDirectoriesThanTheTableHolds) {
    constexpr int CHAINS = 110;
    const std::wstring chain_below = L"\\1\\2\\3\\4\\5\\6\\7\\8\\9";
    std::vector<EntryRecord> records;
    for (int i = 0; i < CHAINS; ++i) {
        std::wstring directory = L"c" + std::to_wstring(i) + chain_below;
        records.push_back({directory + L"\\file.txt", "file " + std::to_string(i)});
    }
    // A second file in a directory made after the table was full.
    records.push_back({records.back().name + L".second", "second"});
    ASSERT_GT(CHAINS * 10 + 1, DIRECTORY_TABLE_SLOTS);  // the target directory as well
    unpack_as_parent(records);
    EXPECT_EQ(DIRECTORY_TABLE_SLOTS, launcher_state.created_directory_count);
    // File by file: a walk of all the directories would cost as much as making them.
    for (const EntryRecord& record : records) {
        SCOPED_TRACE(narrow(record.name));
        EXPECT_TRUE(file_exists(target_ + L"\\" + record.name));
        EXPECT_EQ(record.bytes, read_file(target_ + L"\\" + record.name));
    }
}

TEST_F(UnpackPayload, NestedInstanceReadsOnlyTheFirstName) {
    const std::wstring first = L"sub\\main.dll";
    open(build_payload_of({{first, pattern_bytes(4000, 16)}, {L"other.txt", "other"}}));
    read_main_module_name();
    EXPECT_EQ(target_ + L"\\" + first, launcher_state.main_module_path);
    // Of the decoded stream only the name and its 0 unit were taken.
    EXPECT_EQ((first.size() + 1) * sizeof(wchar_t), launcher_state.decoder_output.pos);
    EXPECT_TRUE(list_directory(scratch_.path()).empty());
    EXPECT_EQ(0, launcher_state.created_directory_count);  // "{HOME}" not even expanded
}

TEST_F(UnpackPayload, TakesANameOf1023Units) {
    const std::wstring name(ENTRY_NAME_MAX_UNITS, L'n');
    open(build_payload_of({{name, "module"}}));
    read_main_module_name();
    EXPECT_EQ(name, launcher_state.entry_name);
    EXPECT_EQ(target_ + L"\\" + name, launcher_state.main_module_path);
}

TEST_F(UnpackPayloadDeathTest, RefusesANameOf1024UnitsWithoutWritingPastTheField) {
    open(build_payload_of({{std::wstring(ENTRY_NAME_MAX_UNITS + 1, L'n'), "module"}}));
    copy_wide_bounded(launcher_state.entry_path, ENTRY_PATH_GUARD, PATH_CAPACITY);
    EXPECT_EXIT(
        {
            atexit(report_entry_path_guard);
            read_main_module_name();
        },
        testing::ExitedWithCode(2), "guard intact");
}

// A damaged list must not let a nested instance go on to start a child of its own.
TEST_F(UnpackPayload, DamagedListPrintsTheDecodeLineAndCreatesNothing) {
    const std::vector<EntryRecord> long_name = {
        {std::wstring(ENTRY_NAME_MAX_UNITS + 1, L'n'), "module"}};
    struct Case { const char* label; std::vector<EntryRecord> records; const wchar_t* role; };
    const Case cases[] = {
        {"terminator only, parent", {}, L"parent"},
        {"terminator only, nested", {}, L"nested"},
        {"name of 1024 units, parent", long_name, L"parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory scratch;
        RunResult result =
            run_payload_probe(scratch, build_payload_of(c.records), scratch / L"target", c.role);
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ(DECODE_LINE, result.standard_output);
        EXPECT_EQ("", result.standard_error);
        EXPECT_FALSE(directory_exists(scratch / L"target"));
    }
}

TEST_F(UnpackPayload, PathThatCannotBeCreatedNamesItOnStandardError) {
    const std::wstring drive = missing_drive();
    ASSERT_FALSE(drive.empty());
    write_file(scratch_ / L"plain_file", "a file where the target directory must go");
    struct Case { const char* label; std::wstring target; std::vector<EntryRecord> records;
                  std::wstring failing_path; };
    const Case cases[] = {
        // The parent makes the target directory itself first: it is named.
        {"target on a missing drive", drive + L"\\target", {{L"main.dll", "module"}},
         drive + L"\\target"},
        {"target is a file", scratch_ / L"plain_file", {{L"main.dll", "module"}},
         scratch_ / L"plain_file"},
        {"an earlier entry is a file where a directory must go", target_,
         {{L"main.dll", "module"}, {L"sub", "file"}, {L"sub\\inner.txt", "inner"}},
         target_ + L"\\sub\\inner.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunResult result =
            run_payload_probe(scratch_, build_payload_of(c.records), c.target, L"parent");
        EXPECT_EQ(2u, result.exit_status);
        EXPECT_EQ("", result.standard_output);
        EXPECT_EQ("Error, failed to open '" + narrow(c.failing_path) + "' for writing.\r\n",
                  result.standard_error);
    }
}

TEST_F(CreateDirectoryCached, FirstUsePutsTheHomeDirectoryInSlotZero) {
    std::wstring directory = scratch_ / L"made";
    EXPECT_TRUE(create_directory_cached(directory.c_str()));
    EXPECT_TRUE(directory_exists(directory));
    ASSERT_EQ(2, launcher_state.created_directory_count);
    EXPECT_EQ(profile_directory(), remembered(0));
    EXPECT_EQ(directory, remembered(1));

    EXPECT_TRUE(create_directory_cached(profile_directory().c_str()));
    EXPECT_EQ(2, launcher_state.created_directory_count);  // found, not stored again
}

TEST_F(CreateDirectoryCached, ExistingDirectoryCountsAndIsRemembered) {
    std::wstring directory = scratch_ / L"existing";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    EXPECT_TRUE(create_directory_cached(directory.c_str()));  // ERROR_ALREADY_EXISTS
    ASSERT_EQ(2, launcher_state.created_directory_count);
    EXPECT_EQ(directory, remembered(1));

    // From now on the table answers without asking the system: a directory removed
    // behind its back still counts, and is not made again.
    ASSERT_TRUE(RemoveDirectoryW(directory.c_str()));
    EXPECT_TRUE(create_directory_cached(directory.c_str()));
    EXPECT_FALSE(directory_exists(directory));
    EXPECT_EQ(2, launcher_state.created_directory_count);
}

TEST_F(CreateDirectoryCached, CaseVariantTakesASlotOfItsOwn) {
    std::wstring directory = scratch_ / L"Mixed";
    std::wstring variant = scratch_ / L"MIXED";
    EXPECT_TRUE(create_directory_cached(directory.c_str()));
    EXPECT_TRUE(create_directory_cached(variant.c_str()));  // the system says it exists
    ASSERT_EQ(3, launcher_state.created_directory_count);
    EXPECT_EQ(directory, remembered(1));
    EXPECT_EQ(variant, remembered(2));
    EXPECT_EQ((std::map<std::wstring, bool>{{L"Mixed", true}}), list_directory(scratch_.path()));
}

TEST_F(CreateDirectoryCached, DriveDesignatorCountsWithoutBeingStored) {
    const std::wstring drive = missing_drive();
    ASSERT_FALSE(drive.empty());
    std::wstring lower = drive;
    lower[0] = static_cast<wchar_t>(lower[0] - L'A' + L'a');
    struct Case { std::wstring path; bool result; };
    const Case cases[] = {
        {drive, true}, {lower, true},
        {drive + L"\\", false},          // three units: asks the system, which fails
        {drive + L"\\missing", false},   // a failure is not stored either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(c.result, create_directory_cached(c.path.c_str()));
        EXPECT_EQ(1, launcher_state.created_directory_count);  // the home directory only
    }
}

TEST_F(CreateDirectoryCached, DirectoriesBeyondTheLastSlotAreStillCreated) {
    EXPECT_TRUE(create_directory_cached((scratch_ / L"first").c_str()));
    while (launcher_state.created_directory_count < DIRECTORY_TABLE_SLOTS) {
        launcher_state.created_directories[launcher_state.created_directory_count++] =
            _wcsdup(L"Q:\\placeholder");
    }
    std::wstring late = scratch_ / L"late";
    EXPECT_TRUE(create_directory_cached(late.c_str()));
    EXPECT_TRUE(directory_exists(late));
    EXPECT_EQ(DIRECTORY_TABLE_SLOTS, launcher_state.created_directory_count);

    // Not remembered: the next call asks the system again and makes it anew.
    ASSERT_TRUE(RemoveDirectoryW(late.c_str()));
    EXPECT_TRUE(create_directory_cached(late.c_str()));
    EXPECT_TRUE(directory_exists(late));
}

TEST_F(CreateParentDirectories, CreatesEachMissingLevelTopDown) {
    std::wstring file = target_ + L"\\a\\b\\file.txt";
    EXPECT_TRUE(create_parent_directories(file.c_str()));
    EXPECT_TRUE(directory_exists(target_ + L"\\a\\b"));
    EXPECT_FALSE(file_exists(file));
    ASSERT_EQ(4, launcher_state.created_directory_count);
    EXPECT_EQ(target_, remembered(1));
    EXPECT_EQ(target_ + L"\\a", remembered(2));
    EXPECT_EQ(target_ + L"\\a\\b", remembered(3));
}

TEST_F(CreateParentDirectories, PathWithoutABackslashPastItsFirstUnitNeedsNoDirectory) {
    for (const wchar_t* path : {L"file.txt", L"\\file.txt", L"x"}) {
        SCOPED_TRACE(narrow(path));
        EXPECT_TRUE(create_parent_directories(path));
        EXPECT_EQ(0, launcher_state.created_directory_count);  // the table was not even used
    }
}

TEST_F(CreateParentDirectories, ClimbingStopsAtAMissingDrive) {
    const std::wstring drive = missing_drive();
    ASSERT_FALSE(drive.empty());
    EXPECT_FALSE(create_parent_directories((drive + L"\\a\\b\\file.txt").c_str()));
    EXPECT_EQ(1, launcher_state.created_directory_count);  // the home directory only
}
