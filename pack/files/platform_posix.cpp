// Linux: names are UTF-8 bytes, the own path comes from /proc, rename replaces.
#include "pack/files/platform.h"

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

std::string display_path(const fs::path& path) {
    return path.native();
}
