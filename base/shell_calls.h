// The launcher's shell call, taken from shell32.dll, which is loaded from System32 on
// first use: only a start that expands {HOME} or {CACHE_DIR} needs it, and loading shell32
// (with the user and graphics libraries behind it) would cost every launcher process.
// The command line is split without it (base/argument_vector.h).
#pragma once

#include <windows.h>
#include <shellapi.h>

// SHGetFolderPathW with no owner, no token and SHGFP_TYPE_CURRENT; E_FAIL when shell32
// cannot be had.
HRESULT shell_get_folder_path(int folder_id, wchar_t* path);
