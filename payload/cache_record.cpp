// Building, writing and checking the completion record of a cache directory.
#include "payload/cache_record.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#define XXH_STATIC_LINKING_ONLY  // the streaming state as a local
#include <common/xxhash.h>

#include "base/launcher_state.h"
#include "base/run_plan.h"
#include "paths/path_form.h"
#include "paths/wide_buffer.h"
#include "payload/entry_name_check.h"

namespace {
constexpr unsigned char RECORD_MAGIC[8] = {'Z', 'O', 'C', 'A', 'C', 'H', 'E', 2};
constexpr unsigned char EARLIER_RECORD_FORM = 1;
constexpr uint64_t DIRECTORY_SIZE = ~0ull;  // a directory's size field; it has no digest
constexpr size_t FIRST_LIST_BYTES = 64 * 1024;
constexpr uint64_t DIGEST_SEED = 0;
constexpr size_t CONTENT_PIECE_BYTES = 1024 * 1024;
constexpr uint64_t FILETIME_UNITS_PER_MS = 10000;
// The boot time is computed from the clock and the tick count, so corrections of the
// clock move it by a little (a check too many costs one read of the cache); a restart of
// the system moves it by at least the time between the fill and the power cut plus the
// restart itself, always more than this.
constexpr uint64_t BOOT_TIME_TOLERANCE = 2000 * FILETIME_UNITS_PER_MS;
// What other starts may do while one reads the record: read it, or overwrite its boot
// time or its form mark in place.
constexpr DWORD RECORD_READ_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

uint64_t current_boot_time() {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    uint64_t time = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return time - GetTickCount64() * FILETIME_UNITS_PER_MS;
}

bool is_this_boot(uint64_t boot_time) {
    uint64_t now = current_boot_time();
    return (now > boot_time ? now - boot_time : boot_time - now) <= BOOT_TIME_TOLERANCE;
}

// The list grows by doubling up to CACHE_RECORD_MAX_BYTES; past it, or when memory runs
// out, the list is marked failed and takes nothing more.
void append_to_list(const void* bytes, size_t count) {
    if (launcher_state.cache_record_failed)
        return;
    size_t needed = launcher_state.cache_record_used + count;
    if (needed > launcher_state.cache_record_capacity) {
        size_t capacity = launcher_state.cache_record_capacity;
        while (capacity < needed)
            capacity *= 2;
        unsigned char* grown =
            needed > CACHE_RECORD_MAX_BYTES
                ? nullptr
                : static_cast<unsigned char*>(realloc(launcher_state.cache_record_bytes, capacity));
        if (grown == nullptr) {
            launcher_state.cache_record_failed = true;
            return;
        }
        launcher_state.cache_record_bytes = grown;
        launcher_state.cache_record_capacity = capacity;
    }
    memcpy(launcher_state.cache_record_bytes + launcher_state.cache_record_used, bytes, count);
    launcher_state.cache_record_used = needed;
}

// A name as its unit count (16 bits, little-endian as the machine is) and its units.
void append_name(const wchar_t* name) {
    uint16_t length = static_cast<uint16_t>(wcslen(name));
    append_to_list(&length, sizeof length);
    append_to_list(name, length * sizeof(wchar_t));
}

bool write_bytes(HANDLE file, const void* bytes, size_t count) {
    DWORD written = 0;
    return count == 0 || (WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) &&
                          written == count);
}

bool build_record_path(wchar_t* path, const wchar_t* directory) {
    return join_folder_and_name(path, directory, CACHE_RECORD_NAME, PATH_CAPACITY);
}

// The record file as itself: a plain file, never what a link points to (Wine shows a Unix
// link only by its name's attributes).
HANDLE open_record(const wchar_t* directory, DWORD access) {
    wchar_t path[PATH_CAPACITY];
    if (!build_record_path(path, directory))
        return INVALID_HANDLE_VALUE;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileW(path, access, RECORD_READ_SHARING, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The whole record in a heap block of *size bytes (released by the caller), or nullptr.
unsigned char* read_record(const wchar_t* directory, size_t* size) {
    HANDLE file = open_record(directory, GENERIC_READ);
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

// Overwrites count bytes of the record at offset, in place.
bool overwrite_record(const wchar_t* directory, size_t offset, const void* bytes, size_t count) {
    HANDLE file = open_record(directory, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER position = {};
    position.QuadPart = static_cast<LONGLONG>(offset);
    bool written = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
                   write_bytes(file, bytes, count);
    (void)CloseHandle(file);  // what was written shows at the next check
    return written;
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

// The form mark, the payload id and the boot time: what every record begins with.
bool take_head(RecordReader* reader, uint64_t* payload_id, uint64_t* boot_time) {
    unsigned char magic[sizeof RECORD_MAGIC];
    return take_bytes(reader, magic, sizeof magic) &&
           memcmp(magic, RECORD_MAGIC, sizeof magic) == 0 &&
           take_bytes(reader, payload_id, sizeof *payload_id) &&
           take_bytes(reader, boot_time, sizeof *boot_time);
}

bool join_entry_path(wchar_t* path, const wchar_t* directory, const wchar_t* name) {
    return is_entry_name_inside(name) && join_folder_and_name(path, directory, name, PATH_CAPACITY);
}

// One query: the entry exists as itself, of the listed kind and size.
bool is_entry_present(const wchar_t* path, uint64_t size) {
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

// Reads the file at path through piece (CONTENT_PIECE_BYTES) and compares its digest.
bool has_digest(const wchar_t* path, uint64_t size, uint64_t digest, unsigned char* piece) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    XXH64_state_t state;
    (void)XXH64_reset(&state, DIGEST_SEED);  // fails on null only
    uint64_t remaining = size;
    bool read_whole = true;
    while (read_whole && remaining > 0) {
        DWORD chunk = static_cast<DWORD>(remaining < CONTENT_PIECE_BYTES ? remaining
                                                                         : CONTENT_PIECE_BYTES);
        DWORD read = 0;
        read_whole = ReadFile(file, piece, chunk, &read, nullptr) && read == chunk;
        if (read_whole)
            (void)XXH64_update(&state, piece, chunk);  // fails on null only
        remaining -= chunk;
    }
    (void)CloseHandle(file);  // read only
    return read_whole && XXH64_digest(&state) == digest;
}

// Walks the entries behind the head; piece is null for the presence check alone, else
// the buffer for the content check as well.
bool are_entries_sound(RecordReader* reader, const wchar_t* directory, unsigned char* piece) {
    wchar_t name[ENTRY_NAME_CAPACITY];
    wchar_t path[PATH_CAPACITY];
    for (;;) {
        uint64_t size = 0;
        uint64_t digest = 0;
        if (!take_name(reader, name))
            return false;
        if (name[0] == L'\0')
            return reader->position == reader->size;  // nothing may follow the end
        if (!take_bytes(reader, &size, sizeof size) ||
            (size != DIRECTORY_SIZE && !take_bytes(reader, &digest, sizeof digest)) ||
            !join_entry_path(path, directory, name) || !is_entry_present(path, size))
            return false;
        if (piece != nullptr && size != DIRECTORY_SIZE && !has_digest(path, size, digest, piece))
            return false;
    }
}

// The content check of a cache whose record is of an earlier boot; on success the
// record takes this boot's time, so the check is made once per boot.
bool is_content_sound(RecordReader* reader, const wchar_t* directory) {
    unsigned char* piece = static_cast<unsigned char*>(malloc(CONTENT_PIECE_BYTES));
    if (piece == nullptr)
        return false;
    bool sound = are_entries_sound(reader, directory, piece);
    free(piece);
    uint64_t boot_time = current_boot_time();
    // Not written, the check is made again by the next start: slower, never wrong.
    if (sound)
        (void)overwrite_record(directory, CACHE_RECORD_BOOT_OFFSET, &boot_time, sizeof boot_time);
    return sound;
}
}  // namespace

void begin_cache_record() {
    discard_cache_record();
    launcher_state.cache_record_bytes = static_cast<unsigned char*>(malloc(FIRST_LIST_BYTES));
    launcher_state.cache_record_capacity = FIRST_LIST_BYTES;
    launcher_state.cache_record_used = 0;
    launcher_state.cache_record_failed = launcher_state.cache_record_bytes == nullptr;
    launcher_state.cache_record_open = true;
}

bool is_cache_record_open() {
    return launcher_state.cache_record_open;
}

void record_cache_directory(const wchar_t* relative_name) {
    append_name(relative_name);
    append_to_list(&DIRECTORY_SIZE, sizeof DIRECTORY_SIZE);
}

void record_cache_file(const wchar_t* relative_name, uint64_t size, uint64_t digest) {
    append_name(relative_name);
    append_to_list(&size, sizeof size);
    append_to_list(&digest, sizeof digest);
}

void discard_cache_record() {
    free(launcher_state.cache_record_bytes);
    launcher_state.cache_record_bytes = nullptr;
    launcher_state.cache_record_capacity = 0;
    launcher_state.cache_record_used = 0;
    launcher_state.cache_record_open = false;
}

bool write_cache_record(const wchar_t* directory, uint64_t payload_id,
                        const wchar_t* main_module_name, const wchar_t* folder_spec) {
    wchar_t path[PATH_CAPACITY];
    bool fits = !launcher_state.cache_record_failed && build_record_path(path, directory) &&
                wcslen(main_module_name) <= ENTRY_NAME_MAX_UNITS &&
                wcslen(folder_spec) <= ENTRY_NAME_MAX_UNITS;
    // CREATE_NEW: a file of the bundle with the record's name is never overwritten.
    HANDLE file = fits ? CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) {
        discard_cache_record();
        return false;
    }
    // The head and the two names go in front of the list as one block.
    unsigned char head[sizeof RECORD_MAGIC + 2 * sizeof(uint64_t) +
                       2 * (sizeof(uint16_t) + ENTRY_NAME_MAX_UNITS * sizeof(wchar_t))];
    size_t used = 0;
    uint64_t boot_time = current_boot_time();
    auto put = [&](const void* bytes, size_t count) {
        memcpy(head + used, bytes, count);
        used += count;
    };
    put(RECORD_MAGIC, sizeof RECORD_MAGIC);
    put(&payload_id, sizeof payload_id);
    put(&boot_time, sizeof boot_time);
    for (const wchar_t* name : {main_module_name, folder_spec}) {
        uint16_t length = static_cast<uint16_t>(wcslen(name));
        put(&length, sizeof length);
        put(name, length * sizeof(wchar_t));
    }
    const uint16_t end = 0;
    bool written = write_bytes(file, head, used) &&
                   write_bytes(file, launcher_state.cache_record_bytes,
                               launcher_state.cache_record_used) &&
                   write_bytes(file, &end, sizeof end);
    (void)CloseHandle(file);  // what was written shows in the check after the rename
    discard_cache_record();
    return written;
}

bool is_cache_complete(const wchar_t* directory, uint64_t payload_id, wchar_t* main_module_name,
                       size_t capacity) {
    size_t size = 0;
    unsigned char* bytes = read_record(directory, &size);
    if (bytes == nullptr)
        return false;
    RecordReader reader = {bytes, size, 0};
    uint64_t recorded_id = 0;
    uint64_t boot_time = 0;
    wchar_t name[ENTRY_NAME_CAPACITY];
    wchar_t folder_spec[ENTRY_NAME_CAPACITY];
    bool complete = take_head(&reader, &recorded_id, &boot_time) && recorded_id == payload_id &&
                    take_name(&reader, name) && is_entry_name_inside(name) &&
                    wcslen(name) < capacity && take_name(&reader, folder_spec);
    if (complete) {
        size_t entries_start = reader.position;
        complete = are_entries_sound(&reader, directory, nullptr);
        reader.position = entries_start;
        if (complete && !is_this_boot(boot_time))
            complete = is_content_sound(&reader, directory);
    }
    free(bytes);
    if (complete)
        copy_wide_bounded(main_module_name, name, capacity);
    return complete;
}

bool is_cache_of_program(const wchar_t* directory, const wchar_t* main_module_name,
                         const wchar_t* folder_spec) {
    size_t size = 0;
    unsigned char* bytes = read_record(directory, &size);
    if (bytes == nullptr)
        return false;
    RecordReader reader = {bytes, size, 0};
    uint64_t recorded_id = 0;
    uint64_t boot_time = 0;
    wchar_t name[ENTRY_NAME_CAPACITY];
    wchar_t recorded_spec[ENTRY_NAME_CAPACITY];
    bool same = take_head(&reader, &recorded_id, &boot_time) && take_name(&reader, name) &&
                take_name(&reader, recorded_spec) && wcscmp(name, main_module_name) == 0 &&
                wcscmp(recorded_spec, folder_spec) == 0;
    // The form before the record named its folder (an older version of the launcher, the
    // id and then the main module): the same main module in the same folder is the same
    // program, or an update would leave every such cache behind.
    reader.position = 0;
    unsigned char magic[sizeof RECORD_MAGIC];
    if (!same && take_bytes(&reader, magic, sizeof magic) &&
        memcmp(magic, RECORD_MAGIC, sizeof magic - 1) == 0 &&
        magic[sizeof magic - 1] == EARLIER_RECORD_FORM &&
        take_bytes(&reader, &recorded_id, sizeof recorded_id) && take_name(&reader, name))
        same = wcscmp(name, main_module_name) == 0;
    free(bytes);
    return same;
}

void note_main_module_failure(unsigned long error) {
    switch (error) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_FILE_CORRUPT:
        break;
    default:
        return;  // missing, refused, out of memory: nothing says the cache is damaged
    }
    if (run_plan.mode != RunMode::cache)
        return;  // a fresh run's directory goes at its end anyway
    size_t length = wcslen(launcher_state.cache_directory);
    if (wcsncmp(launcher_state.main_module_path, launcher_state.cache_directory, length) != 0 ||
        launcher_state.main_module_path[length] != L'\\')
        return;  // the cache's fresh fallback
    const unsigned char cleared[sizeof RECORD_MAGIC] = {};
    // Not written, the next start meets the same image and tries again.
    (void)overwrite_record(launcher_state.cache_directory, 0, cleared, sizeof cleared);
}
