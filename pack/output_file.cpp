// The temporary-and-rename discipline behind every file the packer writes.
#include "pack/output_file.h"

#include <random>
#include <system_error>

#include "pack/pack_error.h"
#include "pack/platform.h"

namespace fs = std::filesystem;

// Writes a file under a temporary name beside its destination, which keeps its old content until
// commit moves the finished file over it. The constructor picks an unused name and opens stream_
// for reading and writing, and commit comes after the last write. An object destroyed before
// commit has succeeded closes the stream and deletes the temporary file.
static constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

static std::string random_suffix() {
    std::random_device source;
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix.push_back(HEX_DIGITS[source() % 16]);
    return suffix;
}

OutputFile::OutputFile(const fs::path& destination) : destination_(destination) {
    std::error_code error;
    if (fs::is_directory(destination, error))
        throw PackError("can't write '" + display_path(destination) + "': it is a folder");
    // Only a name already taken leads to another try; a failure to create or open the file ends
    // the loop at once.
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate = destination;
        candidate += ".tmp-" + random_suffix();
        if (fs::exists(candidate, error))
            continue;
        // Opening for writing first creates the file; in|out then allows patching.
        { std::ofstream create(candidate, std::ios::binary); if (!create) break; }
        temporary_ = candidate;
        stream_.open(candidate, std::ios::in | std::ios::out | std::ios::binary);
        if (stream_)
            return;
        break;
    }
    // A constructor that throws gets no destructor call, so a file already created is removed
    // here.
    if (!temporary_.empty())
        fs::remove(temporary_, error);
    throw PackError("can't write '" + display_path(destination) + "': its folder is missing or not writable");
}

OutputFile::~OutputFile() {
    if (committed_)
        return;
    stream_.close();
    std::error_code error;
    fs::remove(temporary_, error);  // nothing more can be done about a failure here
}

void OutputFile::commit() {
    // The stream is closed before the rename, since Windows normally won't replace or move a file
    // that is still open. The flush result is kept and checked together with that of close.
    stream_.flush();
    bool written = static_cast<bool>(stream_);
    stream_.close();
    if (!written || stream_.fail())
        throw PackError("can't write '" + display_path(destination_) + "': writing failed");
    replace_file(temporary_, destination_);
    committed_ = true;
}
