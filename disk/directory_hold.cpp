// The holds on a directory. A new one is created and held in one system call, through
// ntdll's NtCreateFile, which the process has loaded from its start: CreateDirectoryW
// returns no handle, and a sweep between it and an open would find the new directory
// unheld and empty.
#include "disk/directory_hold.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "disk/directory_kind.h"
#include "disk/private_directory.h"
#include "paths/path_form.h"

namespace {
// No delete sharing is what keeps a sweep out; read and write sharing let the run itself
// and anything it starts use the directory as usual.
constexpr ULONG HOLD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The creation asks for read access only.
constexpr ACCESS_MASK CREATED_HOLD_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                            SYNCHRONIZE;
constexpr ULONG CREATED_HOLD_OPTIONS = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                       FILE_OPEN_FOR_BACKUP_INTENT;
// The security for a check, and listing: a handle with no data access takes no part in
// the system's sharing checks, so READ_CONTROL alone would hold nothing.
constexpr DWORD OPENED_HOLD_ACCESS = READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
// Delete access is what every run's hold refuses to share: the open fails with a sharing
// violation while any process of that run lives. Not sharing deletion in turn keeps every
// hold, rename and removal out while the handle is open.
constexpr DWORD UNHELD_TEST_ACCESS = DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES;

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
    NTSTATUS status = nt_create_file(held, CREATED_HOLD_ACCESS, &object, &status_block, nullptr,
                                     FILE_ATTRIBUTE_NORMAL, HOLD_SHARING, FILE_CREATE,
                                     CREATED_HOLD_OPTIONS, nullptr, 0);
    return status >= 0;
}
}  // namespace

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

HANDLE open_held_directory(const wchar_t* path) {
    // Inheritable: the child, and what the application starts, hold it too.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path, OPENED_HOLD_ACCESS, HOLD_SHARING, &inheritable, OPEN_EXISTING,
                       OPEN_AS_ITSELF, nullptr);
}

void keep_run_lock(HANDLE directory) {
    HANDLE earlier = launcher_state.run_lock.exchange(directory);
    if (earlier != nullptr)
        (void)CloseHandle(earlier);  // a hold on a directory this run no longer uses
}

HANDLE hold_unheld_private_directory(const wchar_t* path) {
    HANDLE directory = CreateFileW(path, UNHELD_TEST_ACCESS, HOLD_SHARING, nullptr, OPEN_EXISTING,
                                   OPEN_AS_ITSELF, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;  // in use (32), refused (5) or gone
    if (is_real_directory(directory, path) && is_private_directory(directory))
        return directory;
    (void)CloseHandle(directory);  // only looked at
    return INVALID_HANDLE_VALUE;
}

bool is_unheld_private_directory(const wchar_t* path) {
    HANDLE directory = hold_unheld_private_directory(path);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    (void)CloseHandle(directory);  // only looked at
    return true;
}

void release_run_lock() {
    HANDLE held = launcher_state.run_lock.exchange(nullptr);
    if (held != nullptr)
        (void)CloseHandle(held);  // closed once: the other callers found none
}
