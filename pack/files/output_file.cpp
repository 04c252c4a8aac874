// The temporary-and-rename discipline behind every file the packer writes.
#include "pack/files/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "pack/files/pack_error.h"
#include "pack/files/platform.h"

namespace fs = std::filesystem;

static constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
// A name of its own rather than the destination's name with a suffix: a name component
// holds at most 255 bytes (Linux) or units (Windows), and the destination may use them all.
static constexpr const char* TEMPORARY_NAME_PREFIX = "zorble-pack-";
static constexpr const char* TEMPORARY_NAME_SUFFIX = ".tmp";

static std::string random_suffix() {
    std::random_device source;
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix.push_back(HEX_DIGITS[source() % 16]);
    return suffix;
}

// Why no file could be made in destination's folder; error is errno of the failed open.
static std::string creation_problem(const fs::path& destination, int error) {
    fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    std::error_code ignored;
    fs::file_status status = fs::status(folder, ignored);
    if (!fs::exists(status))
        return "its folder does not exist";
    if (!fs::is_directory(status))
        return "'" + display_path(folder) + "' is not a folder";
    if (error == 0)
        return "the system refused to make a file in its folder";
    return std::string("can't make a file in its folder: ") + std::strerror(error);
}

// A name for the temporary file that nothing in destination's folder has yet.
static fs::path unused_temporary_name(const fs::path& destination) {
    std::error_code error;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate =
            destination.parent_path() / (TEMPORARY_NAME_PREFIX + random_suffix() + TEMPORARY_NAME_SUFFIX);
        if (!fs::exists(candidate, error))
            return candidate;
    }
    throw PackError("can't write '" + display_path(destination) + "': no free temporary name in its folder");
}

OutputFile::OutputFile(const fs::path& destination) : destination_(destination) {
    std::error_code error;
    if (fs::is_directory(destination, error))
        throw PackError("can't write '" + display_path(destination) + "': it is a folder");
    fs::path candidate = unused_temporary_name(destination);
    bool created = false;
    errno = 0;
    {
        // Opening for writing creates the file; in|out, which allows patching, does not.
        std::ofstream create(candidate, std::ios::binary);
        created = create.is_open();
    }
    int open_error = errno;
    if (created) {
        temporary_ = candidate;
        errno = 0;
        stream_.open(candidate, std::ios::in | std::ios::out | std::ios::binary);
        open_error = errno;
        if (stream_)
            return;
        fs::remove(temporary_, error);
    }
    throw PackError("can't write '" + display_path(destination) + "': " +
                    creation_problem(destination, open_error));
}

OutputFile::~OutputFile() {
    if (committed_)
        return;
    stream_.close();
    std::error_code error;
    fs::remove(temporary_, error);  // nothing more can be done about a failure here
}

void OutputFile::commit() {
    stream_.flush();
    bool written = static_cast<bool>(stream_);
    stream_.close();
    if (!written || stream_.fail())
        throw PackError("can't write '" + display_path(destination_) + "': writing failed");
    replace_file(temporary_, destination_);
    committed_ = true;
}
