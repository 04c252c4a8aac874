// The target directory created and held in one system call, through ntdll's NtCreateFile,
// which the process has loaded from its start: CreateDirectoryW returns no handle, and a
// sweep between it and an open would find the new directory unheld and empty.
#include "disk/directory_hold.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "disk/private_directory.h"
#include "paths/wide_buffer.h"

namespace {
// Read access only: no delete sharing is what keeps a sweep out; read and write sharing
// let the run itself and anything it starts use the directory as usual.
constexpr ACCESS_MASK HOLD_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG HOLD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG HOLD_OPTIONS =
    FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;

struct PathPrefix {
    const wchar_t* dos;  // what the full path starts with
    const wchar_t* nt;   // what replaces it
};

// Looked at in order: the first prefix that matches decides.
const PathPrefix PATH_PREFIXES[] = {
    {L"\\\\?\\", L"\\??\\"},
    {L"\\\\.\\", L"\\??\\"},
    {L"\\\\", L"\\??\\UNC\\"},
};

bool is_drive_path(const wchar_t* path) {
    wchar_t letter = path[0] | 0x20;  // ASCII letters only, either case
    return letter >= L'a' && letter <= L'z' && path[1] == L':' && path[2] == L'\\';
}

bool fits(const wchar_t* nt_prefix, const wchar_t* rest, size_t capacity) {
    return wcslen(nt_prefix) + wcslen(rest) < capacity;
}

bool hold_with_nt_create(const wchar_t* path, const LockedDirectoryRequest& request, HANDLE* held) {
    auto nt_create_file = reinterpret_cast<decltype(&NtCreateFile)>(request.nt_create_file);
    PSECURITY_DESCRIPTOR descriptor = const_cast<SECURITY_DESCRIPTOR*>(
        &request.security.descriptor);
    wchar_t nt_path[NT_PATH_CAPACITY];
    if (nt_create_file == nullptr || !build_nt_path(nt_path, path, NT_PATH_CAPACITY))
        return false;
    UNICODE_STRING name = {};
    name.Buffer = nt_path;
    name.Length = static_cast<USHORT>(wcslen(nt_path) * sizeof(wchar_t));
    name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(wchar_t));
    OBJECT_ATTRIBUTES object = {};
    object.Length = sizeof object;
    object.ObjectName = &name;
    object.Attributes = OBJ_INHERIT | OBJ_CASE_INSENSITIVE;  // the child inherits the hold
    object.SecurityDescriptor = descriptor;
    IO_STATUS_BLOCK status_block = {};
    // FILE_CREATE fails on any existing name: a directory planted in advance is never used.
    NTSTATUS status = nt_create_file(held, HOLD_ACCESS, &object, &status_block, nullptr,
                                     FILE_ATTRIBUTE_NORMAL, HOLD_SHARING, FILE_CREATE,
                                     HOLD_OPTIONS, nullptr, 0);
    return status >= 0;
}
}  // namespace

bool build_nt_path(wchar_t* nt_path, const wchar_t* dos_path, size_t capacity) {
    nt_path[0] = L'\0';
    for (const PathPrefix& prefix : PATH_PREFIXES) {
        size_t length = wcslen(prefix.dos);
        if (wcsncmp(dos_path, prefix.dos, length) != 0)
            continue;
        if (!fits(prefix.nt, dos_path + length, capacity))
            return false;
        copy_wide_bounded(nt_path, prefix.nt, capacity);
        append_wide_bounded(nt_path, dos_path + length, capacity);
        return true;
    }
    if (!is_drive_path(dos_path) || !fits(L"\\??\\", dos_path, capacity))
        return false;
    copy_wide_bounded(nt_path, L"\\??\\", capacity);
    append_wide_bounded(nt_path, dos_path, capacity);
    return true;
}

bool prepare_locked_private_directory(LockedDirectoryRequest* request) {
    request->nt_create_file = reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile"));
    return request->nt_create_file != nullptr && build_private_security(&request->security);
}

bool create_locked_private_directory(const wchar_t* path, const LockedDirectoryRequest& request) {
    HANDLE held = nullptr;
    if (!hold_with_nt_create(path, request, &held))
        return false;
    launcher_state.run_lock.store(held);
    return true;
}

bool create_locked_private_directory(const wchar_t* path) {
    LockedDirectoryRequest request;
    return prepare_locked_private_directory(&request) &&
           create_locked_private_directory(path, request);
}

void release_run_lock() {
    HANDLE held = launcher_state.run_lock.exchange(nullptr);
    if (held != nullptr)
        (void)CloseHandle(held);  // closed once: the other callers found none
}
