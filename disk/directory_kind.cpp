// Directory kinds by attributes, and the real-directory test of a handle and its name.
#include "disk/directory_kind.h"

#include <windows.h>

bool is_directory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_plain_directory(DWORD attributes) {
    return is_directory(attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool is_real_directory(HANDLE directory, const wchar_t* path) {
    BY_HANDLE_FILE_INFORMATION information = {};
    return GetFileInformationByHandle(directory, &information) &&
           is_plain_directory(information.dwFileAttributes) &&
           is_plain_directory(GetFileAttributesW(path));
}
