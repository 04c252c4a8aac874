// A folder made fresh for one test and removed after it, with file helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes bytes to path, making its folders.
void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_text_file(const std::filesystem::path& path, const std::string& text);
std::vector<unsigned char> read_file(const std::filesystem::path& path);

// Bytes that compress somewhat, the same for the same seed.
std::vector<unsigned char> sample_bytes(size_t count, unsigned seed);

// The stub with a payload descriptor for the PE tests: env ZORBLE_PACK_TEST_STUB, else
// the path the build gave; nothing when neither names an existing file.
std::optional<std::filesystem::path> test_stub_path();
