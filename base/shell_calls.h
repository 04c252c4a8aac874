// The launcher's two shell calls, taken from shell32.dll, which is loaded from System32
// on first use: a nested instance needs none of them, and loading shell32 (with the user
// and graphics libraries behind it) at start-up would cost every launcher process.
#pragma once

#include <windows.h>
#include <shellapi.h>

// CommandLineToArgvW; nullptr when shell32 cannot be had.
wchar_t** shell_command_line_to_argv(const wchar_t* command_line, int* count);

// SHGetFolderPathW with no owner, no token and SHGFP_TYPE_CURRENT; E_FAIL when shell32
// cannot be had.
HRESULT shell_get_folder_path(int folder_id, wchar_t* path);
