// Judges the file through the handle it is read by: opening a FIFO for reading waits for
// a writer, for ever if none comes, and a name checked first can be swapped before it opens.
#include "pack/files/input_file.h"


#include "pack/files/pack_error.h"
#include "pack/files/platform.h"

namespace fs = std::filesystem;

std::ifstream open_regular_file(const fs::path& path, const std::string& role) {
    std::string shown = role.empty() ? std::string() : role + " ";
    shown += "'";
    shown += display_path(path);
    shown += "'";
    std::ifstream file;
    std::string reason;
    switch (open_regular_through_handle(path, file, reason)) {
    case RegularOpen::opened:
        return file;
    case RegularOpen::missing:
        throw PackError("can't read " + shown + ": it does not exist");
    case RegularOpen::not_regular:
        throw PackError("can't read " + shown + ": it is not a regular file");
    case RegularOpen::refused:
        break;
    }
    throw PackError("can't read " + shown + ": " + reason);
}
