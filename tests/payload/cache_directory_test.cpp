// The names of cache and working directories, and the check of a cache directory before
// its use, on real directories.
#include "payload/cache_directory.h"

#include <gtest/gtest.h>

#include <string>

#include "base/launcher_state.h"
#include "disk/directory_hold.h"
#include "disk/private_directory.h"
#include "file_tree.h"
#include "host_links.h"
#include "payload/cache_record.h"
#include "recorded_cache.h"

namespace {
// The id that the records carry. The sound cache below lies in a directory named 0123456789abcdef
// and still passes with this id, so the verdict comes from the record and not from the directory's
// name.
constexpr uint64_t PAYLOAD_ID = 0xfedcba9876543210ull;

// A cache as a fill leaves it: private, one file, its record.
std::wstring make_cache(const std::wstring& cache) {
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns a string.
    EXPECT_TRUE(create_private_directory(cache.c_str()));
    write_file(cache + L"\\app.dll", "MZ module");
    EXPECT_TRUE(record_tree(cache.c_str(), PAYLOAD_ID, L"app.dll"));
    return cache;
}

// The buffer behind name must hold ENTRY_NAME_CAPACITY units, since that capacity is passed on
// whatever the caller's array is.
CacheState check(const std::wstring& cache, wchar_t* name) {
    return open_cache_directory(cache.c_str(), PAYLOAD_ID, name, ENTRY_NAME_CAPACITY);
}
}  // namespace

// Small ids are padded with zeros on the left: 0xab becomes fourteen zeros and "ab". The separator
// before the name is added by the call as well.
TEST(CacheDirectoryName, IsTheIdInSixteenLowerCaseDigits) {
    wchar_t path[64] = L"C:\\cache";
    append_cache_directory_name(path, 0x00000000000000abull, 64);
    EXPECT_STREQ(L"C:\\cache\\00000000000000ab", path);
    wchar_t tight[27] = L"C:\\cache";  // 8 + 1 + 16 units and the NUL: 26 fit
    append_cache_directory_name(tight, ~0ull, 26);
    EXPECT_STREQ(L"C:\\cache\\ffffffffffffffff", tight);
}

// One unit short of the 26 that the name needs. The array itself has 32, so it is the capacity
// passed in, not the size of the array, that has to stop the call.
TEST(CacheDirectoryNameDeathTest, AbortsWhenTheNameDoesNotFit) {
    wchar_t tight[32] = L"C:\\cache";
    EXPECT_DEATH(append_cache_directory_name(tight, 1, 25), "");
}

// A cache name is exactly sixteen lower-case hex digits. A working name adds ".work-", a decimal
// number of one to ten digits, "-" and sixteen more hex digits. 4294967295, the largest 32-bit
// value, has ten digits and passes; the row with eleven is refused. Most refused rows break a
// single rule, and no name may satisfy both checks.
TEST(CacheDirectoryName, NamesOfBothFormsAreToldApart) {
    struct Case {
        const wchar_t* name;
        bool cache;
        bool work;
    };
    const Case cases[] = {
        {L"0123456789abcdef", true, false},
        {L"0123456789ABCDEF", false, false},
        {L"0123456789abcde", false, false},
        {L"0123456789abcdef0", false, false},
        {L"0123456789abcdeg", false, false},
        {L"0123456789abcdef.work-1-0000000000000000", false, true},
        {L"0123456789abcdef.work-4294967295-00000005c4b1fab6", false, true},
        {L"0123456789abcdef.work-12345678901-00000005c4b1fab6", false, false},
        {L"0123456789abcdef.work--00000005c4b1fab6", false, false},
        {L"0123456789abcdef.work-12-00000005c4b1fab", false, false},
        {L"0123456789abcdef.work-12-00000005c4b1fab6x", false, false},
        {L"0123456789abcdef.work-12_00000005c4b1fab6", false, false},
        {L"0123456789abcdef.old-12-00000005c4b1fab6", false, false},
        {L"onefile_12_123456_abcdefghijk", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        EXPECT_EQ(c.cache, is_cache_directory_name(c.name));
        EXPECT_EQ(c.work, is_work_directory_name(c.name));
    }
}

// Ties the builder of working names to the check that recognises them: a change to the form in one
// without the other fails here.
TEST(CacheDirectoryName, AWorkingDirectoryNameHasTheFormTheSweepKnows) {
    wchar_t first[128];
    wchar_t second[128];
    build_work_directory(first, L"C:\\cache\\0123456789abcdef", 128);
    // Both calls get the same cache path and run in the same process, so only the trailing digits
    // can set the two names apart. The pause separates the calls in time.
    Sleep(1);
    build_work_directory(second, L"C:\\cache\\0123456789abcdef", 128);
    // The check takes the bare name, so the parent path and its separator are cut off first.
    std::wstring name = std::wstring(first).substr(wcslen(L"C:\\cache\\"));
    EXPECT_TRUE(is_work_directory_name(name.c_str())) << name;
    EXPECT_EQ(0u,
              name.find(L"0123456789abcdef.work-" + std::to_wstring(GetCurrentProcessId()) + L"-"));
    EXPECT_STRNE(first, second);
}

// A successful open leaves the directory held after the call returns. The hold shows in two ways,
// a refused open for deletion and the answer of is_unheld_private_directory, and both must turn
// round once release_run_lock has run.
TEST(OpenCacheDirectory, ASoundCacheIsHeldAndGivesItsMainModule) {
    ScratchDirectory scratch;
    std::wstring cache = make_cache(scratch / L"0123456789abcdef");
    wchar_t name[ENTRY_NAME_CAPACITY] = L"";
    ASSERT_EQ(CacheState::sound, check(cache, name));
    EXPECT_STREQ(L"app.dll", name);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, delete_open_error(cache)) << "not held";
    EXPECT_FALSE(is_unheld_private_directory(cache.c_str()));
    release_run_lock();
    EXPECT_EQ(0u, delete_open_error(cache));
    EXPECT_TRUE(is_unheld_private_directory(cache.c_str()));
}

TEST(OpenCacheDirectory, EachKindOfCacheIsToldApartAndOnlyASoundOneIsHeld) {
    struct Case {
        const char* kind;
        CacheState expected;
        // Lambdas without captures convert to this plain function pointer. The scratch directory
        // is passed along because the link row also builds its target there.
        void (*make)(const ScratchDirectory& scratch, const std::wstring& cache);
    };
    const Case cases[] = {
        {"missing", CacheState::missing, [](const ScratchDirectory&, const std::wstring&) {}},
        {"a file missing", CacheState::damaged,
         [](const ScratchDirectory&, const std::wstring& cache) {
             // A complete cache first, then only the module goes: the record stays and lists a
             // file that is no longer there.
             DeleteFileW((make_cache(cache) + L"\\app.dll").c_str());
         }},
        {"the record for another payload", CacheState::damaged,
         [](const ScratchDirectory&, const std::wstring& cache) {
             // Directory and module are as in a sound cache; only the id in the record is off by
             // one. That counts as damaged, not foreign.
             ASSERT_TRUE(create_private_directory(cache.c_str()));
             write_file(cache + L"\\app.dll", "MZ module");
             ASSERT_TRUE(record_tree(cache.c_str(), PAYLOAD_ID + 1, L"app.dll"));
         }},
        {"the default access list", CacheState::foreign,
         [](const ScratchDirectory&, const std::wstring& cache) {
             // Null security attributes give the directory the default descriptor. Contents and
             // record are right, so the access list alone makes this one foreign.
             ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
             write_file(cache + L"\\app.dll", "MZ module");
             ASSERT_TRUE(record_tree(cache.c_str(), PAYLOAD_ID, L"app.dll"));
         }},
        {"a file", CacheState::foreign,
         [](const ScratchDirectory&, const std::wstring& cache) { write_file(cache, "file"); }},
        {"a link to a sound cache", CacheState::foreign,
         [](const ScratchDirectory& scratch, const std::wstring& cache) {
             // The target would pass as sound if opened by its own path, so the refusal is about
             // the link. It has another name than the cache path, which the link itself takes.
             std::wstring real = make_cache(scratch / L"0123456789abcdef");
             ASSERT_TRUE(point_link(cache, real));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDirectory scratch;
        std::wstring cache = scratch / L"fedcba9876543210";
        c.make(scratch, cache);
        wchar_t name[ENTRY_NAME_CAPACITY] = L"";
        EXPECT_EQ(c.expected, check(cache, name));
        // No row may leave a lock behind, whatever the reason for its refusal. The lock is global
        // state, so this also relies on the test above having released its own.
        EXPECT_EQ(nullptr, launcher_state.run_lock.load());
        if (GetFileAttributesW(cache.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)
            remove_link(cache);
    }
}
