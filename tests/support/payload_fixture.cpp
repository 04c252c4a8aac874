// State reset, guarded payloads and the probe run for payload tests.
#include "payload_fixture.h"

#include <cstdlib>
#include <cstring>

#include "base/launcher_state.h"
#include "payload/frame_decoding.h"
#include "payload/payload_reader.h"

// Gives each payload test a launcher_state of its own making: the reset releases what an earlier
// test left and zeroes the fields, use_payload points the state at a fresh copy, and the open
// functions then start the reader on it. Because launcher_state is global, the reset runs before
// and after a test. The probe run at the end leaves that state alone and works in a separate
// process.
void reset_payload_state() {
    LauncherState& state = launcher_state;
    end_frame_decoding();
    state.frames = {};
    if (state.decoder != nullptr)
        ZSTD_freeDCtx(state.decoder);
    free(state.stream_buffer);
    state.stream_buffer = nullptr;
    // Only slots below the count are freed. Setting the count to 0 and the slots to null
    // afterwards makes a second reset harmless, as the cleared decoder and buffer pointers do for
    // theirs.
    for (int slot = 0; slot < state.created_directory_count; ++slot)
        free(state.created_directories[slot]);
    state.created_directory_count = 0;
    memset(state.created_directories, 0, sizeof state.created_directories);
    state.payload_cursor = nullptr;
    state.payload_length = 0;
    state.decoder = nullptr;
    state.decoder_input = {};
    state.decoder_output = {};
    state.cleanup_enabled = false;
    memset(state.target_directory, 0, sizeof state.target_directory);
    memset(state.main_module_path, 0, sizeof state.main_module_path);
    memset(state.entry_name, 0, sizeof state.entry_name);
    memset(state.entry_path, 0, sizeof state.entry_path);
    memset(state.write_buffer, 0, sizeof state.write_buffer);
}

void PayloadStateTest::use_payload(const std::string& payload) {
    // The fixture owns this copy until the next use_payload or its own destruction. The cursor
    // therefore stays valid through TearDown, but pointers into an earlier payload don't survive
    // this line.
    memory_ = std::make_unique<GuardedBytes>(payload.data(), payload.size());
    ASSERT_NE(nullptr, memory_->data());
    launcher_state.payload_cursor = memory_->data();
    launcher_state.payload_length = payload.size();
}

void PayloadStateTest::open(const std::string& payload) {
    use_payload(payload);
    open_payload();
}

void PayloadStateTest::open_for_unpack(const std::string& payload) {
    use_payload(payload);
    open_payload_for_unpack();
}

void PayloadStateTest::close() {
    close_payload();
    launcher_state.decoder = nullptr;
    launcher_state.decoder_output.dst = nullptr;
    launcher_state.stream_buffer = nullptr;
}

RunResult run_payload_probe(const ScratchDirectory& scratch, const std::string& payload,
                            const std::wstring& target_directory, const wchar_t* role) {
    std::wstring payload_file = scratch / L"payload.bin";
    // The payload travels in a file because it is binary: a command line ends at the first zero
    // unit.
    write_file(payload_file, payload);
    RunRequest request;
    request.program = test_program_directory() + L"fixtures\\payload_probe_program.exe";
    request.arguments = {payload_file, target_directory, role};
    return run_program(request);
}
