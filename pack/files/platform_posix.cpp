// Linux: names are UTF-8 bytes, the own path comes from /proc, rename replaces.
#include "pack/files/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"

namespace fs = std::filesystem;

std::optional<std::u16string> entry_component_from_host(const fs::path& component) {
    return utf16_from_utf8(component.native());
}

std::optional<fs::path> host_component_from_entry(const std::u16string& component) {
    auto text = utf8_from_utf16(component);
    if (!text)
        return std::nullopt;
    return fs::path(*text);
}

fs::path packer_executable_path() {
    return fs::read_symlink("/proc/self/exe");
}

bool is_stderr_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        int error = errno;
        throw PackError("can't write '" + display_path(to) + "': " + std::strerror(error));
    }
}

std::string host_error_text(unsigned long code) {
    return std::strerror(static_cast<int>(code));
}

std::string display_path(const fs::path& path) {
    return path.native();
}

// O_NONBLOCK: opening a FIFO for reading would wait for a writer. The stream then opens
// the descriptor's own file through /proc, never the name again.
RegularOpen open_regular_through_handle(const fs::path& path, std::ifstream& file,
                                        std::string& reason) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        int error = errno;
        reason = std::strerror(error);
        return error == ENOENT ? RegularOpen::missing : RegularOpen::refused;
    }
    struct stat status {};
    bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        errno = 0;
        file.open("/proc/self/fd/" + std::to_string(descriptor), std::ios::binary);
        int error = errno;
        if (!file)
            reason = error != 0 ? std::strerror(error) : "the system refused to open it";
    }
    (void)::close(descriptor);  // a read-only descriptor: nothing to lose
    if (!regular)
        return RegularOpen::not_regular;
    return file ? RegularOpen::opened : RegularOpen::refused;
}
