// The completion record on real trees: fed entry by entry as the unpack writes, it names
// the payload, the main module and the folder's spec; the check finds every kind of damage
// without reading a file in the boot of the fill, and reads the contents after a restart.
#include "payload/cache_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "file_tree.h"
#include "recorded_cache.h"

namespace {
constexpr uint64_t PAYLOAD_ID = 0x1122334455667788ull;

// Covers the shapes a record has to list: a file at the root, nested folders, an empty file and
// one of 100000 bytes. Later cases depend on the exact lengths, 9 bytes for app.dll and 5 for
// message.txt.
void make_tree(const std::wstring& root) {
    write_file(root + L"\\app.dll", "MZ module");
    write_file(root + L"\\data\\message.txt", "hello");
    write_file(root + L"\\data\\deeper\\empty.txt", "");
    write_file(root + L"\\data\\deeper\\big.bin", std::string(100000, 'b'));
}

// For the tests that need only the verdict; the main module's name is dropped.
bool is_complete(const std::wstring& root, uint64_t id = PAYLOAD_ID) {
    wchar_t name[ENTRY_NAME_CAPACITY] = L"";
    return is_cache_complete(root.c_str(), id, name, ENTRY_NAME_CAPACITY);
}
}  // namespace

// The id must match in full: one flipped bit is enough for a refusal. The buffer of 7 is one unit
// short, as "app.dll" needs 7 + 1 for the NUL. The spec {TEMP}\c is what record_tree stores when
// it is given none.
TEST(CacheRecord, ATreeJustRecordedIsCompleteForItsPayloadOnly) {
    ScratchDirectory scratch;
    make_tree(scratch.path());
    ASSERT_TRUE(record_tree(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
    wchar_t name[ENTRY_NAME_CAPACITY] = L"";
    EXPECT_TRUE(is_cache_complete(scratch.path().c_str(), PAYLOAD_ID, name, ENTRY_NAME_CAPACITY));
    EXPECT_STREQ(L"app.dll", name);
    EXPECT_FALSE(is_complete(scratch.path(), PAYLOAD_ID ^ 1));
    EXPECT_TRUE(is_cache_of_program(scratch.path().c_str(), L"app.dll", L"{TEMP}\\c"));
    // A name that does not fit the caller's buffer is refused, not cut.
    EXPECT_FALSE(is_cache_complete(scratch.path().c_str(), PAYLOAD_ID, name, 7));
}

// Each row applies one kind of damage to a tree that has just passed the check, so the refusal
// afterwards can only come from that damage. The shorter and longer files have 4 and 6 bytes
// against the recorded 5.
TEST(CacheRecord, EveryKindOfDamageIsFound) {
    struct Case {
        const char* damage;
        void (*apply)(const std::wstring& root);
    };
    const Case cases[] = {
        {"a file missing",
         [](const std::wstring& r) { DeleteFileW((r + L"\\data\\message.txt").c_str()); }},
        {"an empty file missing",
         [](const std::wstring& r) { DeleteFileW((r + L"\\data\\deeper\\empty.txt").c_str()); }},
        {"a file shorter",
         [](const std::wstring& r) { write_file(r + L"\\data\\message.txt", "hell"); }},
        {"a file longer",
         [](const std::wstring& r) { write_file(r + L"\\data\\message.txt", "hello!"); }},
        {"a folder in place of a file",
         [](const std::wstring& r) {
             // The path still exists afterwards and the file listed there was empty, so the check
             // has to tell a folder from a file and not just look for the name.
             DeleteFileW((r + L"\\data\\deeper\\empty.txt").c_str());
             CreateDirectoryW((r + L"\\data\\deeper\\empty.txt").c_str(), nullptr);
         }},
        {"a folder missing", [](const std::wstring& r) { remove_tree(r + L"\\data\\deeper"); }},
        {"the record missing",
         [](const std::wstring& r) { DeleteFileW((r + L"\\" + CACHE_RECORD_NAME).c_str()); }},
        {"the record cut short",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             // The first 40 bytes stay as they were, so a good beginning does not prove a whole
             // record.
             write_file(record, read_file(record).substr(0, 40));
         }},
        {"the record with bytes behind its end",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             // Everything the record lists is still true of the tree; only the two surplus bytes
             // can give it away.
             write_file(record, read_file(record) + std::string(2, '\0'));
         }},
        {"the record of another form",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             std::string bytes = read_file(record);
             // The eighth byte of the file, right after the seven letters ZOCACHE, is the form
             // number. All other bytes stay, so the number alone must cause the refusal.
             bytes[7] = 1;  // the form before the record named its program
             write_file(record, bytes);
         }},
        {"a folder in place of the record",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             DeleteFileW(record.c_str());
             CreateDirectoryW(record.c_str(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ScratchDirectory scratch;
        make_tree(scratch.path());
        ASSERT_TRUE(record_tree(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
        // Without this check a tree that never passed would make every row below look like damage
        // found.
        ASSERT_TRUE(is_complete(scratch.path()));
        c.apply(scratch.path());
        EXPECT_FALSE(is_complete(scratch.path()));
    }
}

TEST(CacheRecord, AnExtraFileIsNotDamage) {
    // The application may write beside its files; the check asks only for what it lists.
    ScratchDirectory scratch;
    make_tree(scratch.path());
    ASSERT_TRUE(record_tree(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
    write_file(scratch / L"data\\written-by-the-application.txt", "log");
    EXPECT_TRUE(is_complete(scratch.path()));
}

// When the name is already taken, recording fails and leaves that file as it is. The foreign file
// must then not be read as a record either, so the directory belongs to no program.
TEST(CacheRecord, ABundleFileOfTheRecordsNameIsNeverOverwritten) {
    ScratchDirectory scratch;
    make_tree(scratch.path());
    write_file(scratch / CACHE_RECORD_NAME, "the bundle's own file");
    EXPECT_FALSE(record_tree(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
    EXPECT_EQ("the bundle's own file", read_file(scratch / CACHE_RECORD_NAME));
    EXPECT_FALSE(is_cache_of_program(scratch.path().c_str(), L"app.dll", L"{TEMP}\\c"));
}

TEST(CacheRecord, TheRecordIsTheBundlesNotTheDisks) {
    // A file that a scanner takes away while the fill runs is still listed: damage.
    ScratchDirectory scratch;
    make_tree(scratch.path());
    // The order is the point here: entries are collected at the hand-over, the file disappears,
    // and only then is the record written. A write that listed the disk anew would miss
    // message.txt and call the tree complete.
    begin_cache_record();
    hand_over_tree(scratch.path(), L"");
    ASSERT_TRUE(DeleteFileW((scratch / L"data\\message.txt").c_str()));
    ASSERT_TRUE(write_cache_record(scratch.path().c_str(), PAYLOAD_ID, L"app.dll", L"{TEMP}\\c"));
    EXPECT_FALSE(is_complete(scratch.path()));
    // The same five bytes again make the tree complete, which shows that the missing file was the
    // only thing wrong.
    write_file(scratch / L"data\\message.txt", "hello");
    EXPECT_TRUE(is_complete(scratch.path()));
}

// Main module and folder spec must both match in full; the shortened "app.dl" is refused although
// it is a prefix of the recorded name.
TEST(CacheRecord, NamesTheProgramByItsMainModuleAndFolderSpec) {
    ScratchDirectory scratch;
    make_tree(scratch.path());
    ASSERT_TRUE(record_tree(scratch.path(), PAYLOAD_ID, L"app.dll", L"{CACHE_DIR}\\tool"));
    const wchar_t* dir = scratch.path().c_str();
    EXPECT_TRUE(is_cache_of_program(dir, L"app.dll", L"{CACHE_DIR}\\tool"));
    EXPECT_FALSE(is_cache_of_program(dir, L"other.dll", L"{CACHE_DIR}\\tool"));
    EXPECT_FALSE(is_cache_of_program(dir, L"app.dll", L"{CACHE_DIR}\\other"));
    EXPECT_FALSE(is_cache_of_program(dir, L"app.dl", L"{CACHE_DIR}\\tool"));
    // The earlier form (form mark 1, the id, the main module, the entries): an older
    // launcher's cache of the same main module is this program's.
    std::string earlier = "ZOCACHE\x01" + std::string(8, '\x5a') + std::string("\x07\0", 2);
    // Each ASCII character followed by a zero byte is one little-endian UTF-16 unit, as wchar_t is
    // on Windows.
    for (char unit : std::string("app.dll"))
        earlier += std::string(1, unit) + std::string(1, '\0');
    earlier += std::string(2, '\0');
    write_file(scratch / CACHE_RECORD_NAME, earlier);
    // This form stores no folder spec, so the main module alone decides and the spec passed in
    // cannot cause a refusal.
    EXPECT_TRUE(is_cache_of_program(dir, L"app.dll", L"{CACHE_DIR}\\tool"));
    EXPECT_FALSE(is_cache_of_program(dir, L"other.dll", L"{CACHE_DIR}\\tool"));
    EXPECT_FALSE(is_complete(scratch.path())) << "an earlier form is never reused";
}

namespace {
// Plays a restart without one: only the eight bytes of the boot time change, and the rest of the
// record is written back as it was. The record must already exist and reach past that offset.
void set_boot_time(const std::wstring& root, uint64_t boot_time) {
    std::wstring record = root + L"\\" + CACHE_RECORD_NAME;
    std::string bytes = read_file(record);
    memcpy(&bytes[CACHE_RECORD_BOOT_OFFSET], &boot_time, sizeof boot_time);
    write_file(record, bytes);
}

uint64_t boot_time_of(const std::wstring& root) {
    std::string bytes = read_file(root + L"\\" + CACHE_RECORD_NAME);
    uint64_t boot_time = 0;
    memcpy(&boot_time, &bytes[CACHE_RECORD_BOOT_OFFSET], sizeof boot_time);
    return boot_time;
}
}  // namespace

TEST(CacheRecord, AfterARestartTheContentsAreCheckedOnceAndZeroedBytesAreDamage) {
    ScratchDirectory scratch;
    make_tree(scratch.path());
    ASSERT_TRUE(record_tree(scratch.path(), PAYLOAD_ID, L"app.dll"));
    uint64_t this_boot = boot_time_of(scratch.path());
    // Boot times count 10,000,000 units to the second, so an hour is 3600 times that.
    const uint64_t earlier_boot = this_boot - 3600ull * 10000000;  // an hour earlier
    // In the fill's boot, nothing is read: bytes changed with the size kept pass.
    write_file(scratch / L"data\\message.txt", std::string(5, '\0'));
    EXPECT_TRUE(is_complete(scratch.path()));
    // After a restart every file is read against its digest.
    set_boot_time(scratch.path(), earlier_boot);
    // The five zero bytes written above have the right length, so only reading the contents can
    // tell them from "hello".
    EXPECT_FALSE(is_complete(scratch.path()));
    // If a failed check stored the current boot, the next one would go by sizes again and accept
    // the zeroed file.
    EXPECT_EQ(earlier_boot, boot_time_of(scratch.path())) << "a failed check took this boot";
    write_file(scratch / L"data\\message.txt", "hello");
    // This pass reads the contents and then stores the current boot time in the record, which the
    // lines below measure.
    EXPECT_TRUE(is_complete(scratch.path()));
    uint64_t checked = boot_time_of(scratch.path());
    EXPECT_GT(checked, earlier_boot) << "a sound check keeps the earlier boot";
    // Accepts about two seconds either way in unsigned arithmetic. A difference of -5,000,000
    // becomes 15,000,000 and passes; one of -30,000,000 wraps round to a huge value and fails, as
    // does +20,000,000 or more.
    EXPECT_LT(checked - this_boot + 20000000, 40000000u) << "not this boot's time";
    // Checked once: now a change of the bytes passes again, as in the fill's boot.
    write_file(scratch / L"app.dll", std::string(9, '\0'));
    EXPECT_TRUE(is_complete(scratch.path()));
}

// The record is cleared only when three things meet: the error speaks of a bad or corrupt image,
// the run is in cache mode, and the module lies in the cache directory. Each row expected to keep
// its record misses at least one of them. The files stay intact throughout, so an incomplete cache
// afterwards means that its record was cleared.
TEST(NoteMainModuleFailure, ABadImageInTheCacheClearsItsRecordAndNothingElseDoes) {
    struct Case {
        const char* kind;
        DWORD error;
        RunMode mode;
        const wchar_t* cache_directory;  // nullptr: the scratch directory holds the module
        bool damaged;
    };
    const Case cases[] = {
        {"a bad image in the cache", ERROR_BAD_EXE_FORMAT, RunMode::cache, nullptr, true},
        {"a corrupt file in the cache", ERROR_FILE_CORRUPT, RunMode::cache, nullptr, true},
        {"a missing module in the cache", ERROR_MOD_NOT_FOUND, RunMode::cache, nullptr, false},
        {"access denied in the cache", ERROR_ACCESS_DENIED, RunMode::cache, nullptr, false},
        {"a bad image in the cache's fresh fallback", ERROR_BAD_EXE_FORMAT, RunMode::cache,
         L"C:\\x", false},
        {"a bad image in a fresh run", ERROR_BAD_EXE_FORMAT, RunMode::fresh, L"", false},
    };
    // The plan is global and every row changes its mode; the copy is put back after the loop so
    // that later tests see the plan they expect.
    const RunPlan saved = run_plan;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDirectory scratch;
        make_tree(scratch.path());
        ASSERT_TRUE(record_tree(scratch.path(), PAYLOAD_ID, L"app.dll"));
        run_plan.mode = c.mode;
        // The call below receives only the error code. The mode and both paths reach it through
        // global state, so they have to be set beforehand.
        wcscpy(launcher_state.cache_directory,
               c.cache_directory == nullptr ? scratch.path().c_str() : c.cache_directory);
        wcscpy(launcher_state.main_module_path, (scratch / L"app.dll").c_str());
        note_main_module_failure(c.error);
        // Emptied before the verdict, so that no path into this row's scratch directory is left
        // for the next row or another test.
        launcher_state.cache_directory[0] = L'\0';
        launcher_state.main_module_path[0] = L'\0';
        EXPECT_EQ(!c.damaged, is_complete(scratch.path()));
    }
    run_plan = saved;
}
