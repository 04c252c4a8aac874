// Redraws one status line in place, at most a few times a second.
#include "pack/cli/progress.h"

// Keeps the latest counts and rewrites a single terminal line from them. Update stores every
// report but draws only when 200 ms have passed since the last draw; finish draws the stored
// counts once more, whatever the interval, and ends the line.
static constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);
static constexpr double BYTES_PER_MIB = 1024.0 * 1024.0;

// last_draw_ begins at the start time, so nothing is drawn in the first 200 ms.
TerminalProgress::TerminalProgress(std::FILE* stream, uint64_t total_files, uint64_t total_bytes)
    : stream_(stream), total_files_(total_files), total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void TerminalProgress::draw(uint64_t files_done, uint64_t bytes_done) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The rate is the average since construction: 50 MiB after 4 seconds shows 12.5 MiB/s. The
    // test avoids dividing by zero.
    double rate = seconds > 0 ? static_cast<double>(bytes_done) / BYTES_PER_MIB / seconds : 0.0;
    // The carriage return goes back over the old line, and the trailing spaces cover what a
    // slightly longer one left behind.
    std::fprintf(stream_, "\rpacking: %llu/%llu files, %.1f/%.1f MiB, %.1f MiB/s   ",
                 static_cast<unsigned long long>(files_done), static_cast<unsigned long long>(total_files_),
                 static_cast<double>(bytes_done) / BYTES_PER_MIB,
                 static_cast<double>(total_bytes_) / BYTES_PER_MIB, rate);
    std::fflush(stream_);
}

void TerminalProgress::update(uint64_t files_done, uint64_t bytes_done) {
    files_done_ = files_done;
    bytes_done_ = bytes_done;
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < REDRAW_INTERVAL)
        return;
    last_draw_ = now;
    draw(files_done, bytes_done);
}

void TerminalProgress::finish() {
    draw(files_done_, bytes_done_);
    std::fputc('\n', stream_);
}
