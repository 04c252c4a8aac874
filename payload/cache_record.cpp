// Writing and checking the completion record of a cache directory.
#include "payload/cache_record.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/launcher_state.h"
#include "paths/wide_buffer.h"
#include "payload/entry_name_check.h"

namespace {
constexpr unsigned char RECORD_MAGIC[8] = {'Z', 'O', 'C', 'A', 'C', 'H', 'E', 1};
constexpr uint64_t DIRECTORY_SIZE = ~0ull;  // a directory's size field
constexpr size_t STAGING_BYTES = 16384;
constexpr wchar_t ALL_NAMES[] = L"\\*";

struct RecordWriter {
    HANDLE file;
    size_t used;
    bool failed;
    unsigned char staging[STAGING_BYTES];
};

void flush_record(RecordWriter* writer) {
    DWORD written = 0;
    if (writer->used > 0 && (!WriteFile(writer->file, writer->staging,
                                        static_cast<DWORD>(writer->used), &written, nullptr) ||
                             written != writer->used))
        writer->failed = true;
    writer->used = 0;
}

void put_bytes(RecordWriter* writer, const void* bytes, size_t count) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        if (writer->used == STAGING_BYTES)
            flush_record(writer);
        size_t piece = STAGING_BYTES - writer->used < count ? STAGING_BYTES - writer->used : count;
        memcpy(writer->staging + writer->used, from, piece);
        writer->used += piece;
        from += piece;
        count -= piece;
    }
}

// A name as its unit count (16 bits, little-endian as the machine is) and its units.
void put_name(RecordWriter* writer, const wchar_t* name) {
    uint16_t length = static_cast<uint16_t>(wcslen(name));
    put_bytes(writer, &length, sizeof length);
    put_bytes(writer, name, length * sizeof(wchar_t));
}

bool is_dot_name(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Lists the directory at path (path holds the full path; its units from relative_start on
// are the name relative to the cache directory) and records what is below it. path is
// shared by every level and put back as it was.
bool record_tree(RecordWriter* writer, wchar_t* path, size_t relative_start) {
    size_t length = wcslen(path);
    if (length + wcslen(ALL_NAMES) >= PATH_CAPACITY)
        return false;
    append_wide_bounded(path, ALL_NAMES, PATH_CAPACITY);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     0);
    path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return false;  // the record's own directory is never empty: the record is in it
    bool complete = true;
    do {
        if (is_dot_name(found.cFileName))
            continue;
        if (relative_start > length && wcscmp(found.cFileName, CACHE_RECORD_NAME) == 0)
            continue;  // the record itself, at the top
        if (length + 1 + wcslen(found.cFileName) >= PATH_CAPACITY ||
            length + 1 + wcslen(found.cFileName) - relative_start > ENTRY_NAME_MAX_UNITS) {
            complete = false;
            break;
        }
        append_char_bounded(path, L'\\', PATH_CAPACITY);
        append_wide_bounded(path, found.cFileName, PATH_CAPACITY);
        bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        uint64_t size = is_directory ? DIRECTORY_SIZE
                                     : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                           found.nFileSizeLow;
        put_name(writer, path + relative_start);
        put_bytes(writer, &size, sizeof size);
        if (is_directory && !record_tree(writer, path, relative_start))
            complete = false;
        path[length] = L'\0';
    } while (complete && FindNextFileW(search, &found));
    (void)FindClose(search);  // listing only
    return complete;
}

// The record's path below directory in path; false when it does not fit.
bool build_record_path(wchar_t* path, const wchar_t* directory) {
    if (wcslen(directory) + 1 + wcslen(CACHE_RECORD_NAME) >= PATH_CAPACITY)
        return false;
    copy_wide_bounded(path, directory, PATH_CAPACITY);
    append_char_bounded(path, L'\\', PATH_CAPACITY);
    append_wide_bounded(path, CACHE_RECORD_NAME, PATH_CAPACITY);
    return true;
}

// The record file as itself: a plain file, never what a link points to (Wine shows a Unix
// link only by its name's attributes).
HANDLE open_record(const wchar_t* directory) {
    wchar_t path[PATH_CAPACITY];
    if (!build_record_path(path, directory))
        return INVALID_HANDLE_VALUE;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The whole record in a heap block of *size bytes (released by the caller), or nullptr.
unsigned char* read_record(const wchar_t* directory, size_t* size) {
    HANDLE file = open_record(directory);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER length = {};
    unsigned char* bytes = nullptr;
    DWORD read = 0;
    if (GetFileSizeEx(file, &length) && length.QuadPart >= 0 &&
        static_cast<uint64_t>(length.QuadPart) <= CACHE_RECORD_MAX_BYTES) {
        bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(length.QuadPart) + 1));
        if (bytes != nullptr &&
            (!ReadFile(file, bytes, static_cast<DWORD>(length.QuadPart), &read, nullptr) ||
             read != length.QuadPart)) {
            free(bytes);
            bytes = nullptr;
        }
    }
    (void)CloseHandle(file);  // read only
    *size = read;
    return bytes;
}

struct RecordReader {
    const unsigned char* bytes;
    size_t size;
    size_t position;
};

bool take_bytes(RecordReader* reader, void* destination, size_t count) {
    if (reader->size - reader->position < count)
        return false;
    memcpy(destination, reader->bytes + reader->position, count);
    reader->position += count;
    return true;
}

// A name of 0 to ENTRY_NAME_MAX_UNITS units into name (ENTRY_NAME_CAPACITY units).
bool take_name(RecordReader* reader, wchar_t* name) {
    uint16_t length = 0;
    if (!take_bytes(reader, &length, sizeof length) || length > ENTRY_NAME_MAX_UNITS ||
        !take_bytes(reader, name, length * sizeof(wchar_t)))
        return false;
    name[length] = L'\0';
    return true;
}

bool has_magic(RecordReader* reader) {
    unsigned char magic[sizeof RECORD_MAGIC];
    return take_bytes(reader, magic, sizeof magic) &&
           memcmp(magic, RECORD_MAGIC, sizeof magic) == 0;
}

// One query: the entry exists as itself, of the listed kind and size.
bool is_entry_present(const wchar_t* directory, const wchar_t* name, uint64_t size) {
    wchar_t path[PATH_CAPACITY];
    if (!is_entry_name_inside(name) || wcslen(directory) + 1 + wcslen(name) >= PATH_CAPACITY)
        return false;
    copy_wide_bounded(path, directory, PATH_CAPACITY);
    append_char_bounded(path, L'\\', PATH_CAPACITY);
    append_wide_bounded(path, name, PATH_CAPACITY);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    bool is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (size == DIRECTORY_SIZE)
        return is_directory;
    return !is_directory &&
           ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

bool are_entries_present(RecordReader* reader, const wchar_t* directory) {
    wchar_t name[ENTRY_NAME_CAPACITY];
    for (;;) {
        uint64_t size = 0;
        if (!take_name(reader, name))
            return false;
        if (name[0] == L'\0')
            return reader->position == reader->size;  // nothing may follow the end
        if (!take_bytes(reader, &size, sizeof size) || !is_entry_present(directory, name, size))
            return false;
    }
}
}  // namespace

bool write_cache_record(const wchar_t* directory, uint64_t payload_id,
                        const wchar_t* main_module_name) {
    wchar_t path[PATH_CAPACITY];
    if (!build_record_path(path, directory) || wcslen(main_module_name) > ENTRY_NAME_MAX_UNITS)
        return false;
    // CREATE_NEW: a file of the bundle with the record's name is never overwritten.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    static RecordWriter writer;  // main thread only; too large for a comfortable local
    writer.file = file;
    writer.used = 0;
    writer.failed = false;
    put_bytes(&writer, RECORD_MAGIC, sizeof RECORD_MAGIC);
    put_bytes(&writer, &payload_id, sizeof payload_id);
    put_name(&writer, main_module_name);
    copy_wide_bounded(path, directory, PATH_CAPACITY);
    bool listed = record_tree(&writer, path, wcslen(directory) + 1);
    put_name(&writer, L"");
    flush_record(&writer);
    (void)CloseHandle(file);  // what was written shows in the check after the rename
    return listed && !writer.failed;
}

bool is_cache_complete(const wchar_t* directory, uint64_t payload_id, wchar_t* main_module_name,
                       size_t capacity) {
    size_t size = 0;
    unsigned char* bytes = read_record(directory, &size);
    if (bytes == nullptr)
        return false;
    RecordReader reader = {bytes, size, 0};
    uint64_t recorded_id = 0;
    wchar_t name[ENTRY_NAME_CAPACITY];
    bool complete = has_magic(&reader) && take_bytes(&reader, &recorded_id, sizeof recorded_id) &&
                    recorded_id == payload_id && take_name(&reader, name) &&
                    is_entry_name_inside(name) && wcslen(name) < capacity &&
                    are_entries_present(&reader, directory);
    free(bytes);
    if (complete)
        copy_wide_bounded(main_module_name, name, capacity);
    return complete;
}

bool has_cache_record(const wchar_t* directory) {
    HANDLE file = open_record(directory);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char magic[sizeof RECORD_MAGIC];
    DWORD read = 0;
    bool recognised = ReadFile(file, magic, sizeof magic, &read, nullptr) && read == sizeof magic &&
                      memcmp(magic, RECORD_MAGIC, sizeof magic) == 0;
    (void)CloseHandle(file);  // read only
    return recognised;
}
