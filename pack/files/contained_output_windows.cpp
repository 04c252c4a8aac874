// Windows: every folder on the way is opened without delete sharing, so it can be neither
// renamed nor replaced while the file is written, and is refused when it is a reparse
// point (a junction or a link); the file itself goes through the temporary-and-rename
// discipline of OutputFile inside the folders so held.
#include "pack/files/contained_output.h"

#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include "pack/files/output_file.h"
#include "pack/files/pack_error.h"
#include "pack/files/platform.h"

namespace fs = std::filesystem;

struct ContainedOutput::State {
    fs::path root;
    std::vector<HANDLE> held;  // the folders from the root to the file's own
    std::optional<OutputFile> file;
    std::string shown;  // the entry's name, for messages
};

static void release_folders(ContainedOutput::State& state) {
    for (HANDLE folder : state.held)
        (void)CloseHandle(folder);  // a read-only handle; nothing is lost
    state.held.clear();
}

// What the folder entry itself is, as its parent lists it: Wine reports a Unix link to a
// folder there as a reparse point, while a handle opened on it reaches the target.
static DWORD listed_attributes(const fs::path& path) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return INVALID_FILE_ATTRIBUTES;
    (void)FindClose(search);  // the search only read the entry
    return found.dwFileAttributes;
}

static bool is_plain_folder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens path, which must be a folder and no reparse point, and keeps it held.
static void hold_folder(ContainedOutput::State& state, const fs::path& path, bool is_root) {
    // The root is the user's choice and may be reached through a link; below it, nothing may.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (is_root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        throw PackError("can't open the folder '" + display_path(path) + "': " +
                        host_error_text(error));
    }
    state.held.push_back(folder);
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD attributes = GetFileInformationByHandle(folder, &information)
                           ? information.dwFileAttributes
                           : INVALID_FILE_ATTRIBUTES;
    // Windows names a reparse point through the handle already; the listing is for Wine,
    // and a listing that fails (a path past what the call takes) leaves the handle's word.
    if (!is_root && is_plain_folder(attributes)) {
        DWORD listed = listed_attributes(path);
        if (listed != INVALID_FILE_ATTRIBUTES)
            attributes = listed;
    }
    if (is_plain_folder(attributes))
        return;
    std::string reason = (attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                             ? " is a link, not a folder"
                             : " is not a folder";
    if (is_root)
        throw PackError("can't make the folder '" + display_path(path) + "': it is not a folder");
    throw PackError("refusing to extract '" + state.shown + "': '" + display_path(path) + "'" +
                    reason);
}

ContainedOutput::ContainedOutput(const fs::path& root) : state_(std::make_unique<State>()) {
    state_->root = root;
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        throw PackError("can't make the folder '" + display_path(root) + "': " + error.message());
}

ContainedOutput::~ContainedOutput() {
    state_->file.reset();
    release_folders(*state_);
}

void ContainedOutput::begin_file(const std::vector<fs::path>& components,
                                 const std::string& shown_name) {
    State& state = *state_;
    state.file.reset();
    release_folders(state);
    state.shown = shown_name;
    fs::path path = state.root;
    hold_folder(state, path, true);
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        path /= components[i];
        if (!CreateDirectoryW(path.c_str(), nullptr)) {
            DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS)
                throw PackError("can't make the folder '" + display_path(path) + "': " +
                                host_error_text(error));
        }
        hold_folder(state, path, false);
    }
    state.file.emplace(path / components.back());
}

void ContainedOutput::write(const unsigned char* bytes, size_t count) {
    std::fstream& stream = state_->file->stream();
    stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

void ContainedOutput::commit() {
    state_->file->commit();
    state_->file.reset();
    release_folders(*state_);
}
