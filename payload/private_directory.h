// The target directory is made by the parent itself, before the first file, with an access
// list that lets only the current user in: it holds DLLs that the nested instance runs, and
// %TEMP% may be a place that other accounts can write to.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr size_t PRIVATE_TOKEN_USER_BYTES = 256;  // TOKEN_USER and a SID of at most 68 bytes
constexpr size_t PRIVATE_ACL_BYTES = 512;

// A security descriptor whose protected access list gives full access to the token's
// user alone, inherited by files and directories below; it points into its own storage.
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
