// Entry-list walk, directory creation and file writing.
#include "payload/extract.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#define XXH_STATIC_LINKING_ONLY  // the streaming state as a local
#include <common/xxhash.h>

#include "base/abnormal_end.h"
#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"
#include "disk/directory_hold.h"
#include "paths/path_form.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"
#include "payload/cache_record.h"
#include "payload/entry_name_check.h"
#include "payload/payload_reader.h"
#include "payload/unpack_guard.h"

namespace {
constexpr wchar_t HOME_SPEC[] = L"{HOME}";
constexpr uint64_t RECORD_DIGEST_SEED = 0;

// Reads one name into entry_name; false for the empty name that ends the list.
bool read_entry_name() {
    wchar_t* name = launcher_state.entry_name;
    for (size_t length = 0;; ++length) {
        // Room is checked before each unit: a damaged payload must not write past the
        // field. Such a name is refused like any other damage of the stream.
        if (length >= ENTRY_NAME_CAPACITY)
            fatal_message(DECODE_MESSAGE);
        read_payload(&name[length], sizeof(wchar_t));
        if (name[length] == L'\0')
            return length > 0;
    }
}

void build_entry_path() {
    if (!join_folder_and_name(launcher_state.entry_path, launcher_state.target_directory,
                              launcher_state.entry_name, PATH_CAPACITY))
        end_abnormally();
}

void remember_directory(const wchar_t* path) {
    if (launcher_state.created_directory_count >= DIRECTORY_TABLE_SLOTS)
        return;
    wchar_t* copy = _wcsdup(path);
    if (copy == nullptr)
        return;  // not remembered: the directory is only created again later
    launcher_state.created_directories[launcher_state.created_directory_count++] = copy;
}

// False when the profile folder can't be had; the table stays empty then.
bool find_home_directory() {
    wchar_t home[PATH_CAPACITY];
    if (!expand_path_spec(home, HOME_SPEC, PATH_CAPACITY))
        return false;
    wchar_t* copy = _wcsdup(home);
    if (copy == nullptr)
        end_abnormally();  // slot 0 must hold the home directory before any lookup
    launcher_state.created_directories[0] = copy;
    launcher_state.created_directory_count = 1;
    return true;
}

void remember_home_directory() {
    if (!find_home_directory())
        fatal_spec_expansion(HOME_SPEC);
}

bool is_drive_designator(const wchar_t* path) {
    return path[0] != L'\0' && path[1] == L':' && path[2] == L'\0';
}

// Each disk step runs under the unpack guard and touches the file only through
// entry_file, which the console handler may close once the step has ended.
void write_entry_piece(const unsigned char* piece, DWORD chunk) {
    begin_unpack_step();
    DWORD written = 0;  // the count the system reports is not used
    if (!WriteFile(launcher_state.entry_file, piece, chunk, &written, nullptr)) {
        DWORD error = GetLastError();
        end_unpack_step();  // the report's removal stops the unpacking, which waits for steps
        fatal_with_error_code(WRITE_MESSAGE, error);
    }
    end_unpack_step();
    // The one writer: a plain add, published for the progress display's reads.
    uint64_t written_before = launcher_state.unpacked_bytes.load(std::memory_order_relaxed);
    launcher_state.unpacked_bytes.store(written_before + chunk, std::memory_order_relaxed);
}

void create_entry_file() {
    begin_unpack_step();
    (void)create_parent_directories(launcher_state.entry_path);  // CreateFileW tells
    HANDLE file = CreateFileW(launcher_state.entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        end_unpack_step();
        fatal_open_for_writing(error);
    }
    launcher_state.entry_file = file;
    end_unpack_step();
}

void close_entry_file() {
    begin_unpack_step();
    (void)CloseHandle(launcher_state.entry_file);  // a failed close loses nothing written
    launcher_state.entry_file = nullptr;
    end_unpack_step();
}

// A cache fill hands the entry to its record as written: name, size and the digest of the
// bytes on their way to the disk, so the record is the bundle's, not a listing of the disk.
void write_entry(uint64_t size) {
    bool recording = is_cache_record_open();
    XXH64_state_t digest;
    (void)XXH64_reset(&digest, RECORD_DIGEST_SEED);  // fails on null only
    create_entry_file();
    for (uint64_t remaining = size; remaining > 0;) {
        DWORD chunk = static_cast<DWORD>(remaining < WRITE_PIECE_BYTES ? remaining
                                                                        : WRITE_PIECE_BYTES);
        // Written from where the decoder put it; copied only when it lies in two pieces.
        const unsigned char* piece = read_payload_in_place(chunk);
        if (piece == nullptr) {
            read_payload(launcher_state.write_buffer, chunk);
            piece = launcher_state.write_buffer;
        }
        if (recording)
            (void)XXH64_update(&digest, piece, chunk);  // fails on null only
        write_entry_piece(piece, chunk);
        remaining -= chunk;
    }
    close_entry_file();
    if (recording)
        record_cache_file(launcher_state.entry_name, size, XXH64_digest(&digest));
}

// A directory made below the target directory during a cache fill joins the record.
void record_directory_made(const wchar_t* path) {
    size_t target_length = wcslen(launcher_state.target_directory);
    if (is_cache_record_open() &&
        wcsncmp(path, launcher_state.target_directory, target_length) == 0 &&
        path[target_length] == L'\\' && path[target_length + 1] != L'\0')
        record_cache_directory(path + target_length + 1);
}
// Parents first (a TMP that does not exist yet is made as for any entry), then the private
// directory itself, held by the run from its creation on; a name that exists already ends
// the run with the open message. A step of the unpack guard: the profile folder and the
// system calls it needs are found before it, outside the guard.
void create_target_directory(const LockedDirectoryRequest& request) {
    begin_unpack_step();  // a console event's cleanup must not run in between
    (void)create_parent_directories(launcher_state.target_directory);  // the next call tells
    bool created = create_locked_private_directory(launcher_state.target_directory, request);
    end_unpack_step();
    if (created)
        return;
    copy_wide_bounded(launcher_state.entry_path, launcher_state.target_directory, PATH_CAPACITY);
    fatal_open_for_writing(ERROR_SUCCESS);  // the native call's status is no Win32 code
}

// What the loader calls that making directories needs gave: the profile folder ({HOME},
// through shell32) and the security and creation calls.
struct TargetPreparation {
    bool home_found;
    bool request_ready;
    LockedDirectoryRequest request;
};

// Made before the first name is read, so the library loads run while the workers decode
// the first frame, and before any step of the guard.
void prepare_target_directory(TargetPreparation* preparation) {
    preparation->home_found = launcher_state.created_directory_count > 0 || find_home_directory();
    preparation->request_ready = prepare_locked_private_directory(&preparation->request);
}

// The preparation's failures, where the first directory is made: after the first name,
// which may be damage and is reported first.
void require_target_preparation(const TargetPreparation& preparation) {
    if (!preparation.home_found)
        fatal_spec_expansion(HOME_SPEC);
    if (preparation.request_ready)
        return;
    copy_wide_bounded(launcher_state.entry_path, launcher_state.target_directory, PATH_CAPACITY);
    fatal_open_for_writing(ERROR_SUCCESS);  // no one code tells which call failed
}

// Before anything is made for the entry, the target directory of the first included: a
// name that climbs out of it or names a drive is damage like any other.
void take_entry_name() {
    if (!is_entry_name_inside(launcher_state.entry_name))
        fatal_message(DECODE_MESSAGE);
    build_entry_path();
}

// The first entry is the main module: its path, and its name relative to the target
// directory as the list gives it.
void take_main_module_name() {
    take_entry_name();
    copy_wide_bounded(launcher_state.main_module_path, launcher_state.entry_path, PATH_CAPACITY);
    copy_wide_bounded(launcher_state.main_module_name, launcher_state.entry_name,
                      ENTRY_NAME_CAPACITY);
}

// Run by a fatal report once the target directory is made (set_unpack_failure_removal).
void remove_after_failure(DWORD code) {
    if (launcher_state.unpack_removal_on_every_failure || is_disk_full_error(code))
        launcher_state.unpack_failure_removal();
}

// From here on a fatal report removes what the unpacking wrote, where the run asked for it.
void arm_failure_removal() {
    if (launcher_state.unpack_failure_removal != nullptr)
        set_fatal_report_cleanup(remove_after_failure);
}
}  // namespace

void set_unpack_failure_removal(void (*remove)(), bool every_failure) {
    launcher_state.unpack_failure_removal = remove;
    launcher_state.unpack_removal_on_every_failure = every_failure;
}

bool is_disk_full_error(DWORD code) {
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

void read_main_module_name() {
    if (!read_entry_name())
        fatal_message(DECODE_MESSAGE);  // no main module: the instance would start another
    take_main_module_name();
}

void unpack_payload() {
    TargetPreparation preparation;
    prepare_target_directory(&preparation);
    bool first = true;
    while (read_entry_name()) {
        if (first) {
            take_main_module_name();
            require_target_preparation(preparation);
            create_target_directory(preparation.request);
            arm_failure_removal();
            first = false;
        } else {
            take_entry_name();
        }
        uint64_t size = 0;
        read_payload(&size, ENTRY_SIZE_BYTES);  // little-endian, as the machine is
        write_entry(size);
    }
    set_fatal_report_cleanup(nullptr);  // the unpacking is over: later failures keep the tree
    // Without a main module there is nothing to run; a nested instance, which reads the
    // same list, would otherwise start a child that is nested as well, without end.
    if (first)
        fatal_message(DECODE_MESSAGE);
}

bool create_parent_directories(const wchar_t* path) {
    wchar_t parent[PATH_CAPACITY];
    copy_wide_bounded(parent, path, PATH_CAPACITY);
    size_t position = wcslen(parent);
    while (position > 1 && parent[position - 1] != L'\\')
        --position;
    if (position <= 1)  // position 0 is never looked at
        return true;
    parent[position - 1] = L'\0';
    if (create_directory_cached(parent))
        return true;
    (void)create_parent_directories(parent);  // the retry below tells
    return create_directory_cached(parent);
}

bool create_directory_cached(const wchar_t* path) {
    if (launcher_state.created_directory_count == 0)
        remember_home_directory();
    for (int slot = 0; slot < launcher_state.created_directory_count; ++slot) {
        if (wcscmp(path, launcher_state.created_directories[slot]) == 0)
            return true;
    }
    if (is_drive_designator(path))
        return true;
    bool made = CreateDirectoryW(path, nullptr) != 0;
    bool created = made;
    if (!made) {
        DWORD error = GetLastError();
        created = error == ERROR_ALREADY_EXISTS;
    }
    if (made)  // in a fresh working directory, one that existed was made and recorded before
        record_directory_made(path);
    if (created)
        remember_directory(path);
    return created;
}
