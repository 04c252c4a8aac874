// The progress line that pack draws on a terminal: files, bytes and rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "pack/bundle/entry_list_writer.h"

class TerminalProgress : public EntryListProgress {
public:
    TerminalProgress(std::FILE* stream, uint64_t total_files, uint64_t total_bytes);
    void update(uint64_t files_done, uint64_t bytes_done) override;
    // Draws the final figures and ends the line.
    void finish();

private:
    void draw(uint64_t files_done, uint64_t bytes_done);

    std::FILE* stream_;
    uint64_t total_files_;
    uint64_t total_bytes_;
    uint64_t files_done_ = 0;
    uint64_t bytes_done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};
