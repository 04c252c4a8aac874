// An output file that appears under its name only when complete: written under a
// temporary name in the same folder, renamed at the end, removed on failure.
#pragma once

#include <filesystem>
#include <fstream>

class OutputFile {
public:
    // Creates the temporary file, zorble-pack-<8 hex digits>.tmp in the destination's
    // folder, whatever the destination's name. Throws PackError with the reason (a missing
    // folder, the system's refusal) when it can't be made.
    explicit OutputFile(const std::filesystem::path& destination);
    // Removes the temporary file unless commit has run.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Open for reading and writing, so that headers can be patched and summed afterwards.
    std::fstream& stream() { return stream_; }
    // Closes the file and puts it in the destination's place. Throws PackError.
    void commit();

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::fstream stream_;
    bool committed_ = false;
};
