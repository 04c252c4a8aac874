// The target directory is the parent's own: only the current user may use it, and a
// directory planted in advance at its name is refused before anything is written.
#include <gtest/gtest.h>

#include <aclapi.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "disk/private_directory.h"
#include "file_tree.h"
#include "pack/bundle/entry_list_writer.h"
#include "pack/bundle/frame_encoder.h"
#include "pack/bundle/payload_writer.h"
#include "payload/extract.h"
#include "payload/payload_reader.h"
#include "test_driver.h"

namespace {
// The SID of the user this test runs as.
std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[256];
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

struct AccessEntry {
    std::vector<unsigned char> sid;
    BYTE flags;
    ACCESS_MASK mask;
    BYTE type;
};

// Every entry of the access list of the file or directory at path, as stored.
std::vector<AccessEntry> access_entries(const std::wstring& path, bool* is_protected) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<AccessEntry> entries;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return entries;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (is_protected != nullptr)
        *is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, index, reinterpret_cast<void**>(&ace));
        PSID sid = &ace->SidStart;
        const unsigned char* bytes = static_cast<const unsigned char*>(sid);
        entries.push_back({std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid)),
                           ace->Header.AceFlags, ace->Mask, ace->Header.AceType});
    }
    LocalFree(descriptor);
    return entries;
}

std::vector<unsigned char> local_system_sid() {
    unsigned char buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer, &size);
    return std::vector<unsigned char>(buffer, buffer + size);
}

// The user's entry, after checking that no other account but the system has one. Wine
// reports an entry for the local system account beside the one for the owner; Windows
// stores exactly the one entry the launcher writes.
const AccessEntry* only_user_entry(const std::vector<AccessEntry>& entries) {
    const AccessEntry* user = nullptr;
    for (const AccessEntry& entry : entries) {
        if (entry.sid == current_user_sid())
            user = &entry;
        else
            EXPECT_EQ(local_system_sid(), entry.sid) << "an entry for another account";
    }
    return user;
}

enum class Account { USER, LOCAL_SYSTEM, EVERYONE, ADMINISTRATORS };

std::vector<unsigned char> sid_of(Account account) {
    if (account == Account::USER)
        return current_user_sid();
    WELL_KNOWN_SID_TYPE type = account == Account::LOCAL_SYSTEM ? WinLocalSystemSid
                               : account == Account::EVERYONE   ? WinWorldSid
                                                                : WinBuiltinAdministratorsSid;
    unsigned char buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    CreateWellKnownSid(type, nullptr, buffer, &size);
    return std::vector<unsigned char>(buffer, buffer + size);
}

struct PlantedEntry {
    Account account;
    BYTE flags;
    ACCESS_MASK mask;
    bool deny;
};

constexpr BYTE BELOW = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// A directory as someone else could plant it: with the owner and the entries given, in a
// protected list like a parent's, or with no access list at all when has_list is false.
bool plant_directory(const std::wstring& path, Account owner, bool has_list,
                     const std::vector<PlantedEntry>& entries) {
    alignas(8) unsigned char acl_bytes[1024];
    ACL* acl = reinterpret_cast<ACL*>(acl_bytes);
    if (!InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION))
        return false;
    std::vector<std::vector<unsigned char>> sids;
    for (const PlantedEntry& entry : entries) {
        sids.push_back(sid_of(entry.account));
        BOOL added = entry.deny ? AddAccessDeniedAceEx(acl, ACL_REVISION, entry.flags, entry.mask,
                                                       sids.back().data())
                                : AddAccessAllowedAceEx(acl, ACL_REVISION, entry.flags,
                                                        entry.mask, sids.back().data());
        if (!added)
            return false;
    }
    std::vector<unsigned char> owner_sid = sid_of(owner);
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&descriptor, owner_sid.data(), FALSE);
    SetSecurityDescriptorDacl(&descriptor, TRUE, has_list ? acl : nullptr, FALSE);
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    return CreateDirectoryW(path.c_str(), &attributes) != FALSE;
}

// The way a nested instance opens its target directory: for its security only, the link
// itself when the last component is one.
HANDLE open_for_security(const std::wstring& path) {
    return CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

bool check_directory(const std::wstring& path) {
    HANDLE directory = open_for_security(path);
    EXPECT_NE(INVALID_HANDLE_VALUE, directory) << "error " << GetLastError();
    bool is_private = is_private_directory(directory);
    CloseHandle(directory);
    return is_private;
}

std::vector<unsigned char> small_payload() {
    std::vector<MemoryEntry> entries = {{u"main.dll", {'M', 'Z'}}, {u"data\\x.txt", {'x'}}};
    return payload_from_entry_list(entry_list_bytes(entries), payload_frame_parameters(3));
}

}  // namespace

TEST(BuildPrivateSecurity, GivesTheCurrentUserAloneAProtectedInheritableEntry) {
    PrivateSecurity security;
    ASSERT_TRUE(build_private_security(&security));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&security.descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&security.descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_EQ(1, dacl->AceCount);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
    EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->Header.AceFlags);
    EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), ace->Mask);
    const unsigned char* sid = reinterpret_cast<const unsigned char*>(&ace->SidStart);
    EXPECT_EQ(current_user_sid(), std::vector<unsigned char>(sid, sid + GetLengthSid(&ace->SidStart)));
}

// Read back from the file system. Wine turns the entries a program gives into Unix
// permission bits and reports entries made from them (the owner's and one for the local
// system account), and does not pass them on to what is created below: there only
// Windows shows the inheritance.
TEST(CreatePrivateDirectory, DirectoryCarriesTheUsersEntryForEverythingBelow) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"onefile_private";
    ASSERT_TRUE(create_private_directory(directory.c_str()));
    const AccessEntry* user = only_user_entry(access_entries(directory, nullptr));
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, user->type);
    EXPECT_EQ(FILE_ALL_ACCESS, user->mask & FILE_ALL_ACCESS);
    EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, user->flags);
    if (running_under_wine())
        return;
    write_file(directory + L"\\sub\\file.dll", "MZ");
    for (const std::wstring& below : {directory + L"\\sub", directory + L"\\sub\\file.dll"}) {
        SCOPED_TRACE(narrow(below));
        const AccessEntry* inherited = only_user_entry(access_entries(below, nullptr));
        ASSERT_NE(nullptr, inherited);
        EXPECT_TRUE(inherited->flags & INHERITED_ACE);
    }
}

TEST(CreatePrivateDirectory, RefusesANameThatExistsAlready) {
    ScratchDirectory scratch;
    std::wstring directory = scratch / L"planted";
    CreateDirectoryW(directory.c_str(), nullptr);
    EXPECT_FALSE(create_private_directory(directory.c_str()));
    write_file(scratch / L"a_file", "x");
    EXPECT_FALSE(create_private_directory((scratch / L"a_file").c_str()));
}

// The death test's child runs this body again: the planted directory has a fixed name so
// that the parent can look into the one the child refused.
TEST(CreateTargetDirectoryDeathTest, PlantedTargetDirectoryEndsTheParentBeforeAnyWrite) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring planted = std::wstring(temp) + L"zorble_planted_target_directory";
    remove_tree(planted);
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    std::vector<unsigned char> payload = small_payload();
    EXPECT_EXIT(
        {
            wcscpy(launcher_state.target_directory, planted.c_str());
            launcher_state.payload_cursor = payload.data();
            launcher_state.payload_length = payload.size();
            open_payload_for_unpack();
            unpack_payload();
        },
        testing::ExitedWithCode(2), "Error, failed to open '.*zorble_planted_target_directory' for writing\\.");
    EXPECT_TRUE(list_directory(planted).empty()) << "something was written into it";
    remove_tree(planted);
}

TEST(IsPrivateDirectory, AcceptsWhatCreatePrivateDirectoryMakes) {
    ScratchDirectory scratch;
    std::wstring made = scratch / L"made";
    ASSERT_TRUE(create_private_directory(made.c_str()));
    EXPECT_TRUE(check_directory(made));
    std::wstring plain = scratch / L"plain";
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    EXPECT_FALSE(check_directory(plain)) << "a directory with the default access list";
}

// Every directory a nested instance could be pointed at: only the owner and the list that
// a parent gives pass. Wine keeps no access list: it turns the one given into Unix
// permission bits and reports entries made from them (the owner's, the local system
// account's, everyone's) with the Unix owner. The rows it cannot carry run on Windows only;
// under Wine a foreign owner shows only for a directory of another Unix user (reported as
// the anonymous logon account), which the end-to-end test of a planted directory makes.
TEST(IsPrivateDirectory, RefusesEveryOtherOwnerAndAccessList) {
    struct Case {
        const char* what;
        Account owner;
        bool has_list;
        std::vector<PlantedEntry> entries;
        bool accepted;
        bool wine_carries;
    };
    const PlantedEntry user = {Account::USER, BELOW, FILE_ALL_ACCESS, false};
    const Case cases[] = {
        {"the user alone, as a parent makes it", Account::USER, true, {user}, true, true},
        {"and the local system account", Account::USER, true,
         {user, {Account::LOCAL_SYSTEM, BELOW, FILE_ALL_ACCESS, false}}, true, true},
        {"and everyone may read", Account::USER, true,
         {user, {Account::EVERYONE, 0, FILE_GENERIC_READ, false}}, false, true},
        {"and everyone may write", Account::USER, true,
         {user, {Account::EVERYONE, BELOW, FILE_ALL_ACCESS, false}}, false, true},
        {"less than full access", Account::USER, true,
         {{Account::USER, BELOW, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, false}}, false, true},
        {"no entry at all", Account::USER, true, {}, false, true},
        {"no access list (everyone in)", Account::USER, false, {}, false, true},
        {"and administrators", Account::USER, true,
         {user, {Account::ADMINISTRATORS, BELOW, FILE_ALL_ACCESS, false}}, false, false},
        {"and a deny entry", Account::USER, true,
         {user, {Account::EVERYONE, 0, FILE_WRITE_DATA, true}}, false, false},
        {"the user twice", Account::USER, true, {user, user}, false, false},
        {"not passed on below", Account::USER, true,
         {{Account::USER, 0, FILE_ALL_ACCESS, false}}, false, false},
        {"an entry inherited from above", Account::USER, true,
         {user, {Account::USER, BELOW | INHERITED_ACE, FILE_ALL_ACCESS, false}}, false, false},
        {"owned by the local system account", Account::LOCAL_SYSTEM, true, {user}, false, false},
        {"owned by administrators", Account::ADMINISTRATORS, true, {user}, false, false},
    };
    ScratchDirectory scratch;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.wine_carries && running_under_wine())
            continue;
        std::wstring path = scratch / (L"planted_" + std::to_wstring(index++));
        ASSERT_TRUE(plant_directory(path, c.owner, c.has_list, c.entries))
            << "error " << GetLastError();
        EXPECT_EQ(c.accepted, check_directory(path));
    }
}

TEST(IsPrivateDirectory, RefusesAHandleWithoutReadControl) {
    ScratchDirectory scratch;
    std::wstring made = scratch / L"made";
    ASSERT_TRUE(create_private_directory(made.c_str()));
    HANDLE directory = CreateFileW(made.c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, directory);
    EXPECT_FALSE(is_private_directory(directory));
    CloseHandle(directory);
    EXPECT_FALSE(is_private_directory(INVALID_HANDLE_VALUE));
}
