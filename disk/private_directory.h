// The target directory is made by the parent itself, before the first file, with an access
// list that lets only the current user in: it holds DLLs that the nested instance runs, and
// %TEMP% may be a place that other accounts can write to.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr size_t PRIVATE_TOKEN_USER_BYTES = 256;  // TOKEN_USER and a SID of at most 68 bytes
constexpr size_t PRIVATE_ACL_BYTES = 512;
// A directory's owner and access list as the system reports them, read back.
constexpr size_t PRIVATE_DESCRIPTOR_BYTES = 1024;

// A security descriptor, owned by the token's user, whose protected access list gives full
// access to that user alone, inherited by files and directories below; it points into its
// own storage.
struct PrivateSecurity {
    SECURITY_DESCRIPTOR descriptor;
    alignas(8) unsigned char token_user[PRIVATE_TOKEN_USER_BYTES];
    alignas(8) unsigned char acl[PRIVATE_ACL_BYTES];
};

// Fills security; false when the system's security calls cannot be had or fail.
bool build_private_security(PrivateSecurity* security);

// Creates the directory at path with full access for the token's user alone, inherited
// by everything below it. False when it cannot be made so, or when something of that
// name exists already: a directory planted in advance is never used.
bool create_private_directory(const wchar_t* path);

// True when the directory open on the handle (opened with READ_CONTROL at least) is owned
// by the token's user and its access list holds the one entry create_private_directory
// gives: full access for that user, passed on below, not inherited. Beside it only entries
// that allow the local system account are accepted (Wine reports one; that account can
// take any file anyway). The list's protection flag is not examined (Wine drops it); an
// entry inherited from above is refused. False for anything else, and when the security
// calls fail.
bool is_private_directory(HANDLE directory);
