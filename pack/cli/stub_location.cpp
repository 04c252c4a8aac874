// The default stub beside the packer, and loading a stub into memory.
#include "pack/cli/stub_location.h"

#include <fstream>
#include <system_error>

#include "pack/files/input_file.h"
#include "pack/files/pack_error.h"
#include "pack/files/platform.h"

namespace fs = std::filesystem;

// 256 MiB, the most that read_stub will allocate for a stub.
static constexpr uint64_t STUB_MAX_BYTES = uint64_t{256} << 20;
static constexpr const char* STUB_FILE_NAME = "zorble-launcher.exe";

// The installed layout is tried first, so /opt/bin leads to /opt/share/zorble-onefile. The
// error_code overload turns a failed lookup into false, and the path beside the packer is then
// returned without checking that it exists.
fs::path default_stub_path() {
    fs::path folder = packer_executable_path().parent_path();
    fs::path installed = folder / ".." / "share" / "zorble-onefile" / STUB_FILE_NAME;
    std::error_code error;
    if (fs::is_regular_file(installed, error))
        return installed.lexically_normal();
    return folder / STUB_FILE_NAME;
}

fs::path chosen_stub_path(const fs::path& given) {
    return given.empty() ? default_stub_path() : given;
}

std::vector<unsigned char> read_stub(const fs::path& path) {
    std::error_code error;
    // Tested separately so that a missing stub gets a message that points to --stub.
    if (!fs::exists(fs::status(path, error)))
        throw PackError("the stub '" + display_path(path) + "' does not exist; give one with --stub");
    std::ifstream input = open_regular_file(path, "the stub");
    uint64_t size = fs::file_size(path, error);
    if (error || size > STUB_MAX_BYTES)
        throw PackError("the stub '" + display_path(path) + "' is not a launcher: it is too big");
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    input.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken gives a short read and is refused here.
    if (!input || static_cast<uint64_t>(input.gcount()) != size)
        throw PackError("can't read the stub '" + display_path(path) + "'");
    return bytes;
}

fs::path path_from_argument(const std::string& argument) {
    // char8_t text is taken as UTF-8 on every host; a plain char string would be read in the
    // native narrow encoding on Windows.
    return fs::path(std::u8string(argument.begin(), argument.end()));
}
