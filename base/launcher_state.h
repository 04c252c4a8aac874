// The one static record that holds the launcher's buffers, handles and flags for the life
// of the process. It starts zero-filled and is never cleared again.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "format/payload_descriptor_layout.h"
#include "format/payload_format.h"
#include "format/path_spec_tokens.h"

constexpr size_t PATH_CAPACITY = 4096;
constexpr size_t ENTRY_NAME_CAPACITY = ENTRY_NAME_MAX_UNITS + 1;
constexpr size_t EXE_PATH_CAPACITY = 4097;
constexpr size_t COMMAND_LINE_CAPACITY = 32768;
constexpr int DIRECTORY_TABLE_SLOTS = 1024;
// The frame decoding's bounds (payload/frame_decoding.h says why they are what they are).
constexpr int FRAME_SLOTS_MAX = 8;
constexpr int DECODE_WORKERS_MAX = 4;

enum class FrameSlotState { FREE, DECODING, READY, FAILED };

// One decoded frame in memory: its pages are committed the first time the slot is used.
// The bytes below decoded are final while the frame is still being decoded: the writer
// writes them out behind the worker.
struct FrameSlot {
    FrameSlotState state;
    int64_t frame_index;
    unsigned char* bytes;
    size_t decoded;
    bool committed;
};

// The frame decoding of a parent's unpack: the workers and the writer (the main thread)
// share everything here under lock; payload/frame_decoding.h is its contract.
struct FrameDecoding {
    bool active;
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    unsigned char* pool;
    size_t slot_capacity;
    int slot_count;
    FrameSlot slots[FRAME_SLOTS_MAX];
    // Where the next frame not yet claimed begins, counted from the first byte behind the
    // header, and its index.
    uint64_t claim_offset;
    int64_t claim_index;
    // Set when no frame may be decoded on a worker at claim_offset: its header is no
    // frame's (the trailer, damage), or it needs the streaming decoder.
    bool claims_ended;
    int64_t write_index;  // one past the frame the writer reads now
    bool workers_stopping;
    int worker_count;
    int workers_running;  // past their start, so off the loader's lock
    HANDLE workers[DECODE_WORKERS_MAX];
    ZSTD_DCtx* worker_decoders[DECODE_WORKERS_MAX];
};

// One piece of the name form that the sweep matches: literal text of sweep_name_text, or a
// per-run token's text of its sweep width.
struct SweepPiece {
    bool literal;
    SweepWidth width;  // a per-run token's
    uint16_t start;    // literal: the first unit in sweep_name_text
    uint16_t length;   // literal: its units
};

// A sweep's walk through the listing of one folder, a name at a time
// (disk/folder_listing.h is its contract).
struct FolderListing {
    HANDLE search;  // nullptr while no listing is open
    WIN32_FIND_DATAW found;
    bool found_pending;  // found holds the first name, not yet looked at
    int removals;
    wchar_t folder[PATH_CAPACITY];
    wchar_t candidate[PATH_CAPACITY];
};

enum class ProgressDisplayKind { NONE, WINDOW, CONSOLE_LINE };

// The progress display of a parent's unpack (launcher/progress_display.h is its contract).
// The main thread sets everything here before the display's thread starts, but for the
// counter, which the unpack's writer alone adds to while the thread reads it.
struct ProgressDisplay {
    ProgressDisplayKind kind;
    uint64_t total_bytes;
    HANDLE unpack_ended;  // a manual-reset event, set once the last byte is written
    HANDLE thread;
};

struct LauncherState {
    wchar_t target_directory[PATH_CAPACITY];
    wchar_t main_module_path[PATH_CAPACITY];
    // The first entry's name, relative to the target directory (or, for a warm start, the
    // name that the cache's record gives).
    wchar_t main_module_name[ENTRY_NAME_CAPACITY];
    wchar_t entry_name[ENTRY_NAME_CAPACITY];
    wchar_t entry_path[PATH_CAPACITY];
    unsigned char write_buffer[WRITE_PIECE_BYTES];
    wchar_t* created_directories[DIRECTORY_TABLE_SLOTS];
    int32_t created_directory_count;

    const unsigned char* payload_cursor;
    uint64_t payload_length;
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer decoder_input;
    ZSTD_outBuffer decoder_output;
    void* stream_buffer;  // the streaming decoder's output buffer
    FrameDecoding frames;

    // Read by the console handler's thread; set once, before unpacking.
    std::atomic<bool> cleanup_enabled;
    // The console handler stops the unpacking under this lock before it deletes, and
    // closes the file being written, which would keep its directory from going. Held only
    // across file-system calls, never across a library load or a process start
    // (payload/unpack_guard.h). unpack_stop_requested is set before the handler takes the
    // lock; threads of the unpacking may poll it without the lock.
    SRWLOCK unpack_lock;
    bool unpacking_stopped;
    std::atomic<bool> unpack_stop_requested;
    HANDLE entry_file;
    // Bytes of entries' contents written so far: the progress display's position.
    std::atomic<uint64_t> unpacked_bytes;
    ProgressDisplay progress;
    // Main thread only: what the next fatal report runs before its line (base/fatal.h),
    // and what removes the run's directory when the unpacking into it fails, on every
    // fatal report or only on one of a full disk (payload/extract.h).
    void (*fatal_report_cleanup)(DWORD code);
    void (*unpack_failure_removal)();
    bool unpack_removal_on_every_failure;

    wchar_t exe_path_raw[EXE_PATH_CAPACITY];
    wchar_t exe_path_resolved[EXE_PATH_CAPACITY];
    wchar_t exe_directory[EXE_PATH_CAPACITY];
    wchar_t child_executable[PATH_CAPACITY];
    wchar_t command_line[COMMAND_LINE_CAPACITY];

    // Shared with the console handler's thread under child_process_lock: the handle is
    // closed by the last of child_process_users to let go of it. The lock is held only
    // for these fields' updates, never across CreateProcessW or a wait.
    HANDLE child_process;
    SRWLOCK child_process_lock;
    int child_process_users;
    // Set by the console handler under child_process_lock: no child may run after its
    // cleanup has looked for one. Also read without the lock before a creation.
    std::atomic<bool> child_launch_stopped;
    // The job that ends a child still suspended with its parent (child/child_start_job.h);
    // main thread only, open from just before the creation to just after the resume.
    HANDLE child_start_job;
    // The child's exit status once it has ended by itself, written by the thread that sees
    // its end first (the main thread's wait or a cleanup's grace time; both read the same
    // value). A cleanup sets child_terminated before it terminates the child, so the wait
    // that the termination ends sees it and records nothing.
    std::atomic<bool> child_terminated;
    std::atomic<bool> child_status_known;
    std::atomic<DWORD> child_status;
    // Set by the console handler before its cleanup: the process ends through the handler,
    // so the main thread, whose wait that cleanup may end, does not end it first.
    std::atomic<bool> console_event_ending;
    // One deletion at a time: two walks of one tree keep each other's directories open, so
    // that both see them stay, and one's removal in progress can make the other's
    // presence test miss the directory.
    SRWLOCK deletion_lock;

    // The run's hold on its target directory, opened when the directory is made and
    // inherited by the child: while any process of the run holds it, a later start's sweep
    // leaves the directory alone. Taken by exchange, so it is closed exactly once.
    std::atomic<HANDLE> run_lock;
    // The sweep of directories that ended runs left beside the target directory; main
    // thread only.
    FolderListing sweep;
    // The names that the spec's last component can produce.
    SweepPiece sweep_pieces[TARGET_SPEC_CAPACITY_UNITS];
    int sweep_piece_count;
    wchar_t sweep_name_text[PATH_CAPACITY];

    // Cache mode: the payload's own directory, kept between runs (empty outside cache
    // mode). While it is being filled or replaced, target_directory names the working
    // directory beside it, or a fresh per-run one; the main thread changes
    // target_directory and keeps_target_directory only under deletion_lock, and the
    // cleanup reads both under it, so a console handler never deletes the cache itself.
    wchar_t cache_directory[PATH_CAPACITY];
    std::atomic<bool> keeps_target_directory;
    // The sweep of working directories and of other payloads' caches beside it; main
    // thread only.
    FolderListing cache_sweep;
    // The spec that names the cache's folder (the packer's, or the default), as the record
    // keeps it: a cache of another program in the same folder has another, or another
    // main module.
    wchar_t cache_folder_spec[TARGET_SPEC_CAPACITY_UNITS];
    // A fill's completion record as the unpack hands over its entries
    // (payload/cache_record.h); main thread only, a heap block while open.
    bool cache_record_open;
    bool cache_record_failed;
    unsigned char* cache_record_bytes;
    size_t cache_record_used;
    size_t cache_record_capacity;
};

extern LauncherState launcher_state;
