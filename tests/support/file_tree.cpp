// Scratch directories, file helpers and variable scopes for tests.
#include "file_tree.h"

#include <atomic>
#include <vector>

#include "host_links.h"

namespace {
// Gives tests scratch directories, whole-file reads and writes, tree listings and scoped
// environment variables through plain Win32 calls. A ScratchDirectory creates its directory when
// constructed and passes it to remove_tree when destroyed, which hands reparse points to
// remove_link instead of descending into them. The listings treat a directory that cannot be
// searched as empty. This counter is shared by all ScratchDirectory objects in the process and
// keeps their names apart even when two are made within one clock tick; it is atomic so that
// threads can make them too.
std::atomic<unsigned> scratch_counter{0};

// Walks depth first and keys each file by its path from root. Directories get no entry, and a file
// that cannot be opened appears with empty bytes.
void list_into(const std::wstring& root, const std::wstring& relative,
               std::map<std::wstring, std::string>* files) {
    std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            list_into(root, child, files);
        else
            (*files)[child] = read_file(root + L"\\" + child);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
}  // namespace

ScratchDirectory::ScratchDirectory() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id separates test processes running side by side, the counter the directories of
    // one process.
    path_ = std::wstring(temp) + L"zorble_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(scratch_counter++);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDirectory::~ScratchDirectory() {
    remove_tree(path_);
}

void write_file(const std::wstring& path, const std::string& bytes) {
    // Starting at index 3 skips the root in C:\. For C:\a\b\f.txt this creates C:\a, then C:\a\b;
    // the call simply fails for a directory that exists, and the loop goes on.
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // CREATE_ALWAYS has already truncated the file, so empty bytes need no write.
    if (!bytes.empty())
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string read_file(const std::wstring& path) {
    // Shares everything, so a file that another process still holds open for writing can be read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file. A failing read also ends the loop, and
    // the bytes gathered so far are returned.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

bool file_exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool directory_exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would count as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // Must come before the directory test: a junction carries both attributes and would
            // otherwise be emptied through to its target.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                remove_link(child);  // as itself, never with what it points to
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                // DeleteFileW refuses a file with the read-only attribute.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // Closed before RemoveDirectoryW, because an open search handle can keep the directory
        // from going away.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

std::map<std::wstring, std::string> list_tree(const std::wstring& root) {
    std::map<std::wstring, std::string> files;
    list_into(root, L"", &files);
    return files;
}

std::map<std::wstring, bool> list_directory(const std::wstring& directory) {
    std::map<std::wstring, bool> entries;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            entries[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

std::string narrow(const std::wstring& text) {
    // The first call only measures. With an explicit length no NUL is counted, so the result has
    // exactly the converted size; empty text gives 0 and an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size, nullptr, nullptr);
    return result;
}

std::wstring widen(const std::string& utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                   nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        size);
    return result;
}

ScopedVariable::ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    // The size asked for first includes the NUL, so an empty value gives 1.
    DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    // Tells an unset variable from an empty one, so that the destructor removes the first and
    // restores the second.
    had_value_ = needed > 0;
    if (had_value_) {
        std::vector<wchar_t> buffer(needed);
        DWORD length = GetEnvironmentVariableW(name, buffer.data(), needed);
        // On success length excludes the NUL and is below needed. A value that grew between the
        // two calls gives a larger number, and the buffer is then not used.
        old_value_.assign(buffer.data(), length < needed ? length : 0);
    }
    SetEnvironmentVariableW(name, value);
}

ScopedVariable::~ScopedVariable() {
    SetEnvironmentVariableW(name_.c_str(), had_value_ ? old_value_.c_str() : nullptr);
}

DWORD delete_open_error(const std::wstring& path) {
    // Asking for DELETE access removes nothing; it fails while another handle is open without
    // FILE_SHARE_DELETE. Backup semantics allow path to be a directory too.
    HANDLE opened = CreateFileW(path.c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(opened);
    return 0;
}
