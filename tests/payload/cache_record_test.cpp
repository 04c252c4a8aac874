// The completion record on real trees: written from a listing, it names the payload and
// the main module, and the check finds every kind of damage without reading a file.
#include "payload/cache_record.h"

#include <gtest/gtest.h>

#include <string>

#include "base/launcher_state.h"
#include "file_tree.h"

namespace {
constexpr uint64_t PAYLOAD_ID = 0x1122334455667788ull;

void make_tree(const std::wstring& root) {
    write_file(root + L"\\app.dll", "MZ module");
    write_file(root + L"\\data\\message.txt", "hello");
    write_file(root + L"\\data\\deeper\\empty.txt", "");
    write_file(root + L"\\data\\deeper\\big.bin", std::string(100000, 'b'));
}

bool is_complete(const std::wstring& root, uint64_t id = PAYLOAD_ID) {
    wchar_t name[ENTRY_NAME_CAPACITY] = L"";
    return is_cache_complete(root.c_str(), id, name, ENTRY_NAME_CAPACITY);
}
}  // namespace

TEST(CacheRecord, ATreeJustRecordedIsCompleteForItsPayloadOnly) {
    ScratchDirectory scratch;
    make_tree(scratch.path());
    ASSERT_TRUE(write_cache_record(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
    wchar_t name[ENTRY_NAME_CAPACITY] = L"";
    EXPECT_TRUE(is_cache_complete(scratch.path().c_str(), PAYLOAD_ID, name, ENTRY_NAME_CAPACITY));
    EXPECT_STREQ(L"app.dll", name);
    EXPECT_FALSE(is_complete(scratch.path(), PAYLOAD_ID ^ 1));
    EXPECT_TRUE(has_cache_record(scratch.path().c_str()));
    // A name that does not fit the caller's buffer is refused, not cut.
    EXPECT_FALSE(is_cache_complete(scratch.path().c_str(), PAYLOAD_ID, name, 7));
}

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
             DeleteFileW((r + L"\\data\\deeper\\empty.txt").c_str());
             CreateDirectoryW((r + L"\\data\\deeper\\empty.txt").c_str(), nullptr);
         }},
        {"a folder missing", [](const std::wstring& r) { remove_tree(r + L"\\data\\deeper"); }},
        {"the record missing",
         [](const std::wstring& r) { DeleteFileW((r + L"\\" + CACHE_RECORD_NAME).c_str()); }},
        {"the record cut short",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             write_file(record, read_file(record).substr(0, 40));
         }},
        {"the record with bytes behind its end",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             write_file(record, read_file(record) + std::string(2, '\0'));
         }},
        {"the record of another form",
         [](const std::wstring& r) {
             std::wstring record = r + L"\\" + CACHE_RECORD_NAME;
             std::string bytes = read_file(record);
             bytes[7] = 2;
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
        ASSERT_TRUE(write_cache_record(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
        ASSERT_TRUE(is_complete(scratch.path()));
        c.apply(scratch.path());
        EXPECT_FALSE(is_complete(scratch.path()));
    }
}

TEST(CacheRecord, AnExtraFileIsNotDamage) {
    // The application may write beside its files; the check asks only for what it lists.
    ScratchDirectory scratch;
    make_tree(scratch.path());
    ASSERT_TRUE(write_cache_record(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
    write_file(scratch / L"data\\written-by-the-application.txt", "log");
    EXPECT_TRUE(is_complete(scratch.path()));
}

TEST(CacheRecord, ABundleFileOfTheRecordsNameIsNeverOverwritten) {
    ScratchDirectory scratch;
    make_tree(scratch.path());
    write_file(scratch / CACHE_RECORD_NAME, "the bundle's own file");
    EXPECT_FALSE(write_cache_record(scratch.path().c_str(), PAYLOAD_ID, L"app.dll"));
    EXPECT_EQ("the bundle's own file", read_file(scratch / CACHE_RECORD_NAME));
    EXPECT_FALSE(has_cache_record(scratch.path().c_str()));
}
