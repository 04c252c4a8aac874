// The nested instance's second wall: the main module is loaded only from a target
// directory that the parent made, whatever the environment that led to it.
#pragma once

// Opens target_directory (the link itself, where it is one) for its security and keeps
// it open for the rest of the process without delete sharing, inheritable, in run_lock:
// the directory checked cannot be renamed or removed before the module is loaded from
// it, nor swept by a later start while this process or what it starts runs. Ends with
// "Error, load DLL." and status 2 when it cannot be opened (the system's code) or is not
// owned by the token's user with the parent's private access list (code 5, access
// denied). Touches no state field but reads target_directory.
void require_private_target_directory();
