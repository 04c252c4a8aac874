// Refuses what is not a regular file before opening it: opening a FIFO for reading waits
// for a writer, for ever if none comes.
#include "pack/files/input_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "pack/files/pack_error.h"
#include "pack/files/platform.h"

namespace fs = std::filesystem;

std::ifstream open_regular_file(const fs::path& path, const std::string& role) {
    std::string shown = role.empty() ? std::string() : role + " ";
    shown += "'";
    shown += display_path(path);
    shown += "'";
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        throw PackError("can't read " + shown + ": it does not exist");
    if (!fs::is_regular_file(status))
        throw PackError("can't read " + shown + ": it is not a regular file");
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    int open_error = errno;
    if (!file)
        throw PackError("can't read " + shown + ": " +
                        (open_error != 0 ? std::strerror(open_error) : "the system refused to open it"));
    return file;
}
