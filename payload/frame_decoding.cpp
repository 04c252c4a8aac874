// Claims of frames by the workers, their decode into slots, and the hand-over in order.
#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>

#include "payload/frame_decoding.h"

#include "base/abnormal_end.h"
#include "base/fatal.h"
#include "base/launcher_state.h"
#include "base/messages.h"

namespace {
// Three slots of the packer's 40 MiB frames: the writer holds one while two workers fill the
// others. With the decoders and buffers around them this stays below the 131 MiB that one
// frame with a 2^27 window costs.
constexpr size_t DECODE_MEMORY_BYTES = size_t{120} << 20;
constexpr size_t SLOT_GRANULE_BYTES = size_t{64} << 10;
// The streaming decoder's default limit; a frame beyond it is left to that decoder to
// refuse, so both paths accept the same frames.
constexpr unsigned long long STREAM_WINDOW_LIMIT_BYTES = (1ULL << 27) + 1;
constexpr DWORD STOP_POLL_MS = 20;
// Compressed bytes per decoder call: a few milliseconds of work between looks at the stop
// request.
constexpr size_t DECODE_PIECE_BYTES = size_t{1} << 20;
constexpr SIZE_T WORKER_STACK_BYTES = 256 * 1024;

FrameDecoding& frames() {
    return launcher_state.frames;
}

const unsigned char* input_at(uint64_t offset) {
    return static_cast<const unsigned char*>(launcher_state.decoder_input.src) + offset;
}

size_t input_left(uint64_t offset) {
    return static_cast<size_t>(launcher_state.decoder_input.size - offset);
}

// The compressed size of the frame at offset when a worker can decode it whole into a slot
// of capacity bytes, with its content size in content; 0 when it cannot.
size_t worker_frame_size(uint64_t offset, size_t capacity, size_t* content) {
    const unsigned char* frame = input_at(offset);
    size_t left = input_left(offset);
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, frame, left) != 0)
        return 0;  // too short for a header, or not one
    if (header.frameType != ZSTD_frame || header.dictID != 0 ||
        header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize > capacity ||
        header.windowSize > STREAM_WINDOW_LIMIT_BYTES)
        return 0;
    // Walks the block headers only; a cut or damaged block list gives an error.
    size_t compressed = ZSTD_findFrameCompressedSize(frame, left);
    if (ZSTD_isError(compressed))
        return 0;
    *content = static_cast<size_t>(header.frameContentSize);
    return compressed;
}

bool commit_slot(FrameSlot& slot, size_t capacity) {
    if (slot.committed)
        return true;
    slot.committed = VirtualAlloc(slot.bytes, capacity, MEM_COMMIT, PAGE_READWRITE) != nullptr;
    return slot.committed;
}

bool stop_requested() {
    return launcher_state.unpack_stop_requested.load();
}

// Tells the writer how much of the slot's frame is final.
void publish_decoded(FrameSlot& slot, size_t decoded) {
    FrameDecoding& state = frames();
    AcquireSRWLockExclusive(&state.lock);
    slot.decoded = decoded;
    WakeAllConditionVariable(&state.changed);
    ReleaseSRWLockExclusive(&state.lock);
}

// Decodes the frame of compressed bytes at source straight into the slot (the stable output
// buffer spares the decoder a window of its own), in pieces, so that a stop request is seen
// within one piece and the writer can write each piece while the next is decoded. True when
// the frame gave exactly content bytes.
bool decode_frame(ZSTD_DCtx* decoder, FrameSlot& slot, size_t content, const unsigned char* source,
                  size_t compressed) {
    (void)ZSTD_DCtx_reset(decoder, ZSTD_reset_session_only);  // a session reset cannot fail
    ZSTD_outBuffer output = {slot.bytes, content, 0};
    ZSTD_inBuffer input = {source, 0, 0};
    for (;;) {
        if (stop_requested())
            return false;
        size_t before = output.pos;
        input.size = compressed - input.size > DECODE_PIECE_BYTES ? input.size + DECODE_PIECE_BYTES
                                                                  : compressed;
        size_t result = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(result))
            return false;
        if (output.pos > before && result != 0)
            publish_decoded(slot, output.pos);  // the whole frame is published as ready
        if (result == 0)
            return output.pos == content && input.pos == compressed;
        // All input taken, nothing more produced: the frame cannot end.
        if (input.pos == compressed && output.pos == before)
            return false;
    }
}

bool workers_must_stop(const FrameDecoding& state) {
    return state.workers_stopping || state.claims_ended || stop_requested();
}

// One worker: claims the next frame into the slot it will use, decodes it outside the
// lock, marks it ready or failed; waits while that slot still holds an unwritten frame.
DWORD WINAPI decode_frames(void* parameter) {
    ZSTD_DCtx* decoder = static_cast<ZSTD_DCtx*>(parameter);
    FrameDecoding& state = frames();
    AcquireSRWLockExclusive(&state.lock);
    ++state.workers_running;
    WakeAllConditionVariable(&state.changed);
    while (!workers_must_stop(state)) {
        FrameSlot& slot = state.slots[state.claim_index % state.slot_count];
        if (slot.state != FrameSlotState::FREE) {
            // The timeout lets the console handler's stop be seen without a signal.
            (void)SleepConditionVariableSRW(&state.changed, &state.lock, STOP_POLL_MS, 0);
            continue;
        }
        size_t content = 0;
        size_t compressed = worker_frame_size(state.claim_offset, state.slot_capacity, &content);
        if (compressed == 0 || !commit_slot(slot, state.slot_capacity)) {
            state.claims_ended = true;  // the writer takes over from claim_offset
            WakeAllConditionVariable(&state.changed);
            break;
        }
        const unsigned char* source = input_at(state.claim_offset);
        slot.state = FrameSlotState::DECODING;
        slot.frame_index = state.claim_index;
        slot.decoded = 0;
        state.claim_offset += compressed;
        ++state.claim_index;
        ReleaseSRWLockExclusive(&state.lock);
        bool decoded = decode_frame(decoder, slot, content, source, compressed);
        AcquireSRWLockExclusive(&state.lock);
        if (decoded)
            slot.decoded = content;
        slot.state = decoded ? FrameSlotState::READY : FrameSlotState::FAILED;
        WakeAllConditionVariable(&state.changed);
    }
    ReleaseSRWLockExclusive(&state.lock);
    return 0;
}

int usable_cores() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    int cores = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++cores;
    return cores;
}

// The slot size for a first frame of content bytes, or 0 when two slots would not fit.
size_t slot_capacity_for(size_t content) {
    size_t capacity = (content + SLOT_GRANULE_BYTES - 1) / SLOT_GRANULE_BYTES * SLOT_GRANULE_BYTES;
    if (capacity == 0)
        capacity = SLOT_GRANULE_BYTES;
    return capacity <= DECODE_MEMORY_BYTES / 2 ? capacity : 0;
}

void start_workers(int wanted) {
    FrameDecoding& state = frames();
    for (int i = 0; i < wanted; ++i) {
        ZSTD_DCtx* decoder = ZSTD_createDCtx();
        if (decoder == nullptr)
            break;
        // The slot is the whole frame's output: no window buffer is allocated.
        if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_stableOutBuffer, 1))) {
            (void)ZSTD_freeDCtx(decoder);
            break;
        }
        HANDLE worker = CreateThread(nullptr, WORKER_STACK_BYTES, decode_frames, decoder,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (worker == nullptr) {
            (void)ZSTD_freeDCtx(decoder);
            break;
        }
        state.worker_decoders[state.worker_count] = decoder;
        state.workers[state.worker_count++] = worker;
    }
}

// Until every worker is past its start: a thread's start takes the loader's lock, which the
// main thread's next step (the profile folder's library) holds for tens of milliseconds.
// Bounded: a worker that starts late only starts late.
void wait_for_workers_to_run() {
    constexpr int START_WAIT_ROUNDS = 10;
    FrameDecoding& state = frames();
    AcquireSRWLockExclusive(&state.lock);
    for (int round = 0; round < START_WAIT_ROUNDS && state.workers_running < state.worker_count;
         ++round)
        (void)SleepConditionVariableSRW(&state.changed, &state.lock, STOP_POLL_MS, 0);
    ReleaseSRWLockExclusive(&state.lock);
}

// The writer's switch to the streaming decoder at offset, with the workers gone.
void continue_streaming_at(uint64_t offset) {
    end_frame_decoding();
    launcher_state.decoder_input.pos = static_cast<size_t>(offset);
    launcher_state.decoder_output = {launcher_state.stream_buffer, 0, 0};
}
}  // namespace

void start_frame_decoding() {
    // A payload opened again (the fresh run after a cache fill that could not be used)
    // starts from nothing: the last decoding's claims, stop and writer's place would
    // otherwise send the writer to the old end of the frames.
    frames() = {};
    int cores = usable_cores();
    if (cores < 2)
        return;
    size_t content = 0;
    size_t first = worker_frame_size(0, DECODE_MEMORY_BYTES / 2, &content);
    // One frame, or a first frame no worker can take: the streaming decoder alone.
    if (first == 0 || input_left(first) <= PAYLOAD_TRAILER_BYTES)
        return;
    FrameDecoding& state = frames();
    state.slot_capacity = slot_capacity_for(content);
    if (state.slot_capacity == 0)
        return;
    state.slot_count = static_cast<int>(DECODE_MEMORY_BYTES / state.slot_capacity);
    if (state.slot_count > FRAME_SLOTS_MAX)
        state.slot_count = FRAME_SLOTS_MAX;
    state.pool = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, state.slot_capacity * state.slot_count, MEM_RESERVE, PAGE_READWRITE));
    if (state.pool == nullptr)
        return;
    for (int i = 0; i < state.slot_count; ++i)
        state.slots[i] = {FrameSlotState::FREE, -1, state.pool + state.slot_capacity * i, 0, false};
    InitializeSRWLock(&state.lock);
    InitializeConditionVariable(&state.changed);
    int wanted = cores - 1;
    if (wanted > DECODE_WORKERS_MAX)
        wanted = DECODE_WORKERS_MAX;
    if (wanted > state.slot_count - 1)
        wanted = state.slot_count - 1;  // the writer holds one slot
    state.active = true;
    start_workers(wanted);
    if (state.worker_count == 0)
        end_frame_decoding();
    else
        wait_for_workers_to_run();
}

// The slot of the frame the writer reads now, or null before the first frame and once that
// frame's slot went back to the workers.
FrameSlot* writers_slot(FrameDecoding& state) {
    if (state.write_index == 0)
        return nullptr;
    FrameSlot& slot = state.slots[(state.write_index - 1) % state.slot_count];
    bool own = slot.frame_index == state.write_index - 1 && slot.state != FrameSlotState::FREE;
    return own ? &slot : nullptr;
}

void take_next_frame() {
    FrameDecoding& state = frames();
    AcquireSRWLockExclusive(&state.lock);
    for (;;) {
        if (stop_requested()) {
            ReleaseSRWLockExclusive(&state.lock);
            wait_for_the_end_of_the_process();  // the workers see the same request
        }
        // More of the frame being written, as far as its worker has decoded it; once it is
        // decoded and written whole, its slot goes back to the workers.
        if (FrameSlot* current = writers_slot(state)) {
            size_t written = launcher_state.decoder_output.pos;
            if (current->decoded > written) {
                launcher_state.decoder_output = {current->bytes, current->decoded, written};
                ReleaseSRWLockExclusive(&state.lock);
                return;
            }
            if (current->state == FrameSlotState::FAILED) {
                ReleaseSRWLockExclusive(&state.lock);
                end_frame_decoding();
                fatal_message(DECODE_MESSAGE);
            }
            if (current->state == FrameSlotState::DECODING) {
                (void)SleepConditionVariableSRW(&state.changed, &state.lock, STOP_POLL_MS, 0);
                continue;
            }
            current->state = FrameSlotState::FREE;
            WakeAllConditionVariable(&state.changed);
        }
        FrameSlot& slot = state.slots[state.write_index % state.slot_count];
        if (slot.frame_index == state.write_index && slot.state != FrameSlotState::FREE) {
            launcher_state.decoder_output = {slot.bytes, 0, 0};  // claimed: read as decoded
            ++state.write_index;
            continue;
        }
        if (state.claims_ended && state.write_index == state.claim_index) {
            uint64_t offset = state.claim_offset;
            ReleaseSRWLockExclusive(&state.lock);
            continue_streaming_at(offset);
            return;
        }
        (void)SleepConditionVariableSRW(&state.changed, &state.lock, STOP_POLL_MS, 0);
    }
}

void end_frame_decoding() {
    FrameDecoding& state = frames();
    if (!state.active)
        return;
    AcquireSRWLockExclusive(&state.lock);
    state.workers_stopping = true;
    WakeAllConditionVariable(&state.changed);
    ReleaseSRWLockExclusive(&state.lock);
    if (state.worker_count > 0)
        (void)WaitForMultipleObjects(static_cast<DWORD>(state.worker_count), state.workers, TRUE,
                                     INFINITE);  // each ends within one frame's decode
    for (int i = 0; i < state.worker_count; ++i) {
        (void)CloseHandle(state.workers[i]);
        (void)ZSTD_freeDCtx(state.worker_decoders[i]);
    }
    state.worker_count = 0;
    (void)VirtualFree(state.pool, 0, MEM_RELEASE);  // nothing reads the slots any more
    state.pool = nullptr;
    state.active = false;
}
