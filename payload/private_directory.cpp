// A directory with an access list of the current user only. The security calls come from
// advapi32.dll, loaded from System32 when needed, so that the launcher's image imports
// nothing beyond kernel32, shell32 and msvcrt.
#include "payload/private_directory.h"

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
};

template <typename Procedure>
bool find_procedure(HMODULE module, const char* name, Procedure* procedure) {
    *procedure = reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *procedure != nullptr;
}

bool load_security_calls(SecurityCalls* calls) {
    HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (advapi == nullptr)
        return false;
    return find_procedure(advapi, "OpenProcessToken", &calls->open_process_token) &&
           find_procedure(advapi, "GetTokenInformation", &calls->get_token_information) &&
           find_procedure(advapi, "InitializeAcl", &calls->initialize_acl) &&
           find_procedure(advapi, "AddAccessAllowedAceEx", &calls->add_access_allowed_ace_ex) &&
           find_procedure(advapi, "InitializeSecurityDescriptor",
                          &calls->initialize_security_descriptor) &&
           find_procedure(advapi, "SetSecurityDescriptorDacl", &calls->set_security_descriptor_dacl) &&
           find_procedure(advapi, "SetSecurityDescriptorControl",
                          &calls->set_security_descriptor_control);
}

// The SID of the user the process runs as, copied into token_user.
bool read_token_user(const SecurityCalls& calls, void* token_user) {
    HANDLE token = nullptr;
    if (!calls.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD needed = 0;
    BOOL read = calls.get_token_information(token, TokenUser, token_user, PRIVATE_TOKEN_USER_BYTES, &needed);
    (void)CloseHandle(token);  // queried only
    return read != FALSE;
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
