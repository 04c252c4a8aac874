// What the tests of the payload reader and the extraction share: launcher_state's fields
// of both zeroed around each test, payloads held in guarded memory, and the probe program
// that shows a payload's messages and exit status as a launcher would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file_tree.h"
#include "guarded_bytes.h"
#include "test_driver.h"

// The launcher's lines for a damaged payload as they arrive through a pipe.
constexpr char HEADER_LINE[] = "Error, couldn't find attached data header.\r\n";
constexpr char DECODE_LINE[] = "Error, couldn't decode attached data.\r\n";

// Releases the decoder, its output buffer and the remembered directories, and zeroes every
// field that the reader and the extraction use.
void reset_payload_state();

class PayloadStateTest : public testing::Test {
protected:
    void SetUp() override { reset_payload_state(); }
    void TearDown() override { reset_payload_state(); }

    // Copies payload into guarded memory and points payload_cursor and payload_length at it.
    void use_payload(const std::string& payload);
    // use_payload, then open_payload (the nested instance's open, without workers).
    void open(const std::string& payload);
    // use_payload, then open_payload_for_unpack (the parent's, with the frame workers).
    void open_for_unpack(const std::string& payload);
    // close_payload as a parent calls it after the terminator; the released pointers are
    // cleared so that the reset does not release them again.
    void close();
    const unsigned char* payload_start() const { return memory_->data(); }

private:
    std::unique_ptr<GuardedBytes> memory_;
};

// Runs payload_probe_program with the payload (written to scratch\payload.bin), the target
// directory and the role, "parent" or "nested".
RunResult run_payload_probe(const ScratchDirectory& scratch, const std::string& payload,
                            const std::wstring& target_directory, const wchar_t* role);
