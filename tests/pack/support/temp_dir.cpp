// Temporary folders and file helpers for the packer's tests.
#include "tests/pack/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device source;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("zorble-pack-test-" + std::to_string(source()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("can't make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

void write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream output(path, std::ios::binary);
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!output)
        throw std::runtime_error("can't write " + path.string());
}

void write_text_file(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input)
        throw std::runtime_error("can't read " + path.string());
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(input), {});
}

std::vector<unsigned char> sample_bytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(generator() % 16 + 'a');  // small alphabet: compressible
    return bytes;
}

std::optional<fs::path> test_stub_path() {
    const char* from_environment = std::getenv("ZORBLE_PACK_TEST_STUB");
    fs::path candidate = from_environment != nullptr && *from_environment != '\0'
                             ? fs::path(from_environment)
                             : fs::path(ZORBLE_PACK_TEST_STUB_DEFAULT);
    std::error_code error;
    if (candidate.empty() || !fs::is_regular_file(candidate, error))
        return std::nullopt;
    return candidate;
}
