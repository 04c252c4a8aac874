// Unix links through the host's shell, junctions through FSCTL_SET_REPARSE_POINT.
#include "file_links.h"

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <vector>

#include "file_tree.h"
#include "host_links.h"
#include "test_driver.h"

// Under Wine both go through the host's shell, which makes and removes the link itself.
bool make_unix_link(const std::wstring& target, const std::wstring& link) {
    // Outside Wine the && ends here with false and no shell is started.
    return running_under_wine() && point_directory_link(link, target);
}

void remove_unix_link(const std::wstring& link) {
    if (running_under_wine())
        (void)remove_directory_link(link);
}

bool make_junction(const std::wstring& target, const std::wstring& link) {
    // Fails when link already exists, so a directory with content is never turned into a junction.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // Backup semantics are what lets CreateFileW open a directory; the reparse flag opens link
    // itself rather than following it.
    HANDLE directory = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    std::wstring substitute = L"\\??\\" + target;
    std::vector<unsigned char> buffer(8 + 8 + (substitute.size() + 2) * sizeof(wchar_t));
    auto* words = reinterpret_cast<WORD*>(buffer.data());
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    words[2] = static_cast<WORD>(buffer.size() - 8);                          // data length
    words[4] = 0;                                                             // substitute at
    words[5] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));        // its length
    words[6] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));  // print name at
    words[7] = 0;                                                             // empty
    // Takes the NUL along; the print name's NUL is already zero from the vector.
    memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    BOOL made = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(directory);
    return made != FALSE;
}
