// A directory with an access list of the current user only, and the test that a directory
// is one such. The security calls come from kernelbase.dll where it has them, else from
// advapi32.dll, loaded from System32 when needed, so that the launcher's image imports
// nothing beyond kernel32, shell32 and msvcrt.
#include "disk/private_directory.h"

#include <windows.h>

namespace {
constexpr BYTE INHERIT_TO_ALL = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct SecurityCalls {
    decltype(&OpenProcessToken) open_process_token;
    decltype(&GetTokenInformation) get_token_information;
    decltype(&InitializeAcl) initialize_acl;
    decltype(&AddAccessAllowedAceEx) add_access_allowed_ace_ex;
    decltype(&InitializeSecurityDescriptor) initialize_security_descriptor;
    decltype(&SetSecurityDescriptorDacl) set_security_descriptor_dacl;
    decltype(&SetSecurityDescriptorControl) set_security_descriptor_control;
    decltype(&SetSecurityDescriptorOwner) set_security_descriptor_owner;
    decltype(&GetKernelObjectSecurity) get_kernel_object_security;
    decltype(&GetSecurityDescriptorOwner) get_security_descriptor_owner;
    decltype(&GetSecurityDescriptorDacl) get_security_descriptor_dacl;
    decltype(&GetAce) get_ace;
    decltype(&EqualSid) equal_sid;
};

// S-1-5-18, the local system account: revision 1, one sub-authority, authority 5 (NT), 18.
alignas(4) constexpr unsigned char LOCAL_SYSTEM_SID[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr SECURITY_INFORMATION OWNER_AND_DACL =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

template <typename Procedure>
bool find_procedure(HMODULE module, const char* name, Procedure* procedure) {
    *procedure = reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *procedure != nullptr;
}

bool find_security_calls(HMODULE module, SecurityCalls* calls) {
    return find_procedure(module, "OpenProcessToken", &calls->open_process_token) &&
           find_procedure(module, "GetTokenInformation", &calls->get_token_information) &&
           find_procedure(module, "InitializeAcl", &calls->initialize_acl) &&
           find_procedure(module, "AddAccessAllowedAceEx", &calls->add_access_allowed_ace_ex) &&
           find_procedure(module, "InitializeSecurityDescriptor",
                          &calls->initialize_security_descriptor) &&
           find_procedure(module, "SetSecurityDescriptorDacl",
                          &calls->set_security_descriptor_dacl) &&
           find_procedure(module, "SetSecurityDescriptorControl",
                          &calls->set_security_descriptor_control) &&
           find_procedure(module, "SetSecurityDescriptorOwner",
                          &calls->set_security_descriptor_owner) &&
           find_procedure(module, "GetKernelObjectSecurity", &calls->get_kernel_object_security) &&
           find_procedure(module, "GetSecurityDescriptorOwner",
                          &calls->get_security_descriptor_owner) &&
           find_procedure(module, "GetSecurityDescriptorDacl",
                          &calls->get_security_descriptor_dacl) &&
           find_procedure(module, "GetAce", &calls->get_ace) &&
           find_procedure(module, "EqualSid", &calls->equal_sid);
}

// kernelbase.dll, in every process from its start, exports the same calls where the
// system has them there (Windows 8 and later, Wine): taken from it, they cost no library
// load, which for advapi32 brings sechost and the C run-time library in behind it.
bool load_security_calls(SecurityCalls* calls) {
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    if (kernelbase != nullptr && find_security_calls(kernelbase, calls))
        return true;
    HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return advapi != nullptr && find_security_calls(advapi, calls);
}

// The SID of the user the process runs as, copied into token_user.
bool read_token_user(const SecurityCalls& calls, void* token_user) {
    HANDLE token = nullptr;
    if (!calls.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD needed = 0;
    BOOL read = calls.get_token_information(token, TokenUser, token_user, PRIVATE_TOKEN_USER_BYTES,
                                            &needed);
    (void)CloseHandle(token);  // queried only
    return read != FALSE;
}

bool is_entry_of(const SecurityCalls& calls, const ACCESS_ALLOWED_ACE* entry, const void* sid) {
    return calls.equal_sid(const_cast<DWORD*>(&entry->SidStart), const_cast<void*>(sid)) != FALSE;
}

// The one entry create_private_directory writes: everything allowed to the user, passed on
// to files and directories below, itself not inherited from anywhere.
bool is_user_entry(const SecurityCalls& calls, const ACCESS_ALLOWED_ACE* entry, PSID user) {
    return entry->Header.AceFlags == INHERIT_TO_ALL && entry->Mask == FILE_ALL_ACCESS &&
           is_entry_of(calls, entry, user);
}

// Exactly one entry for the user, and beside it none but entries that allow the local
// system account something: that account can take any file of the machine anyway, and
// Wine reports such an entry beside the ones a program gives. A deny entry, an inherited
// entry or one for any other account means the list is not the launcher's.
bool is_private_access_list(const SecurityCalls& calls, ACL* acl, PSID user) {
    int user_entries = 0;
    for (DWORD index = 0; index < acl->AceCount; ++index) {
        ACCESS_ALLOWED_ACE* entry = nullptr;
        if (!calls.get_ace(acl, index, reinterpret_cast<void**>(&entry)) ||
            entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        if (is_user_entry(calls, entry, user))
            ++user_entries;
        else if ((entry->Header.AceFlags & INHERITED_ACE) != 0 ||
                 !is_entry_of(calls, entry, LOCAL_SYSTEM_SID))
            return false;
    }
    return user_entries == 1;
}

// Owner and access list of the object on the handle, as the system reports them.
bool is_owned_privately(const SecurityCalls& calls, void* descriptor, PSID user) {
    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE;
    if (!calls.get_security_descriptor_owner(descriptor, &owner, &owner_defaulted) ||
        owner == nullptr || !calls.equal_sid(owner, user))
        return false;
    // The protection flag is not examined: Wine does not report it. What it guards against,
    // entries inherited from above, shows as entries marked inherited, which are refused.
    BOOL present = FALSE;
    BOOL dacl_defaulted = FALSE;
    ACL* acl = nullptr;
    // No list at all (a null DACL) lets everyone in.
    if (!calls.get_security_descriptor_dacl(descriptor, &present, &acl, &dacl_defaulted) ||
        !present || acl == nullptr)
        return false;
    return is_private_access_list(calls, acl, user);
}
}  // namespace

bool build_private_security(PrivateSecurity* security) {
    SecurityCalls calls = {};
    if (!load_security_calls(&calls) || !read_token_user(calls, security->token_user))
        return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(security->token_user)->User.Sid;
    ACL* acl = reinterpret_cast<ACL*>(security->acl);
    // Protected, so nothing of the access list of %TEMP% is inherited.
    return calls.initialize_acl(acl, PRIVATE_ACL_BYTES, ACL_REVISION) &&
           calls.add_access_allowed_ace_ex(acl, ACL_REVISION, INHERIT_TO_ALL, FILE_ALL_ACCESS,
                                           user) &&
           calls.initialize_security_descriptor(&security->descriptor,
                                                SECURITY_DESCRIPTOR_REVISION) &&
           calls.set_security_descriptor_dacl(&security->descriptor, TRUE, acl, FALSE) &&
           // The user, not the token's default owner (Administrators, when elevated), so
           // that is_private_directory finds its own directories owned by the user.
           calls.set_security_descriptor_owner(&security->descriptor, user, FALSE) &&
           calls.set_security_descriptor_control(&security->descriptor, SE_DACL_PROTECTED,
                                                 SE_DACL_PROTECTED);
}

bool create_private_directory(const wchar_t* path) {
    PrivateSecurity security;
    if (!build_private_security(&security))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &security.descriptor, FALSE};
    // ERROR_ALREADY_EXISTS fails too: someone else may have made it, with rights of their own.
    return CreateDirectoryW(path, &attributes) != FALSE;
}

bool is_private_directory(HANDLE directory) {
    SecurityCalls calls = {};
    alignas(8) unsigned char token_user[PRIVATE_TOKEN_USER_BYTES];
    if (!load_security_calls(&calls) || !read_token_user(calls, token_user))
        return false;
    alignas(8) unsigned char descriptor[PRIVATE_DESCRIPTOR_BYTES];
    DWORD needed = 0;
    // A descriptor larger than the buffer is not one the launcher made.
    if (!calls.get_kernel_object_security(directory, OWNER_AND_DACL, descriptor,
                                          PRIVATE_DESCRIPTOR_BYTES, &needed))
        return false;
    return is_owned_privately(calls, descriptor,
                              reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid);
}
