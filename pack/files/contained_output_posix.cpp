// Linux: every component is opened relative to the folder above it with O_NOFOLLOW, and
// the file is made and renamed inside the last one, so a path is never resolved again.
#include "pack/files/contained_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "pack/files/pack_error.h"
#include "pack/files/platform.h"

namespace fs = std::filesystem;

// Creates files below a root folder by holding folder descriptors. begin_file walks down from the
// root, keeps only the deepest folder open and creates a temporary file in it; write appends to
// that file, and commit closes it and renames it to its final name. All of them share one State,
// so a single file is in progress at a time, and write and commit need a begin_file that
// succeeded. Starting another file or destroying the object removes a temporary that was not
// committed.
static constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
static constexpr mode_t CREATED_MODE = 0777;  // the umask takes from it, as for any program
static constexpr mode_t FILE_MODE = 0666;

// A descriptor of -1 means nothing is open. State has no destructor of its own, so ContainedOutput
// must close what it holds.
struct ContainedOutput::State {
    fs::path root;
    int root_folder = -1;
    int folder = -1;  // the folder of the file begun last, when not the root
    int file = -1;
    std::string shown;  // the entry's name, for messages
    fs::path relative;  // the file's path below root
    std::string temporary;
    std::string name;
};

// Resetting the caller's variable makes a second call harmless; a stale number could by then
// belong to another open file.
static void close_if_open(int& descriptor) {
    if (descriptor >= 0)
        (void)close(descriptor);  // read-only or already flushed; nothing is lost
    descriptor = -1;
}

static std::string random_temporary_name() {
    std::random_device source;
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string name = "zorble-pack-";
    for (int i = 0; i < 8; ++i)
        name.push_back(HEX_DIGITS[source() % 16]);
    return name + ".tmp";
}

[[noreturn]] static void fail_component(const ContainedOutput::State& state, const fs::path& at,
                                        int error) {
    std::string shown = "'" + display_path(state.root / at) + "'";
    if (error == ELOOP)
        throw PackError("refusing to extract '" + state.shown + "': " + shown +
                        " is a link, not a folder");
    if (error == ENOTDIR)
        throw PackError("refusing to extract '" + state.shown + "': " + shown + " is not a folder");
    throw PackError("can't make the folder " + shown + ": " + std::strerror(error));
}

// The folder component inside parent, made when missing; never a link.
static int open_component(const ContainedOutput::State& state, int parent,
                          const fs::path& component, const fs::path& at) {
    // EEXIST doesn't prove that a folder is there, since a file or a link gives it too; the openat
    // below decides.
    if (mkdirat(parent, component.c_str(), CREATED_MODE) != 0 && errno != EEXIST)
        fail_component(state, at, errno);
    int folder = openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        // Saved first because fstatat may overwrite errno.
        int error = errno;
        // With O_DIRECTORY and O_NOFOLLOW together, Linux can report a link as ENOTDIR, so the
        // entry itself is examined to let fail_component name a link as such.
        struct stat status {};
        if (fstatat(parent, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            error = ELOOP;
        fail_component(state, at, error);
    }
    return folder;
}

ContainedOutput::ContainedOutput(const fs::path& root) : state_(std::make_unique<State>()) {
    state_->root = root;
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        throw PackError("can't make the folder '" + display_path(root) + "': " + error.message());
    // No O_NOFOLLOW here: the root itself may be reached through a link, unlike the folders below
    // it.
    state_->root_folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state_->root_folder < 0)
        throw PackError("can't open the folder '" + display_path(root) +
                        "': " + std::strerror(errno));
}

static void discard_file(ContainedOutput::State& state) {
    int folder = state.folder >= 0 ? state.folder : state.root_folder;
    // An open file descriptor also marks that a temporary exists. commit clears it, so a file
    // already renamed is left alone.
    if (state.file >= 0) {
        close_if_open(state.file);
        (void)unlinkat(folder, state.temporary.c_str(), 0);  // a leftover is only a stray name
    }
    close_if_open(state.folder);
}

ContainedOutput::~ContainedOutput() {
    discard_file(*state_);
    close_if_open(state_->root_folder);
}

void ContainedOutput::begin_file(const std::vector<fs::path>& components,
                                 const std::string& shown_name) {
    State& state = *state_;
    discard_file(state);
    state.shown = shown_name;
    state.relative.clear();
    for (const fs::path& component : components)
        state.relative /= component;
    fs::path at;
    int parent = state.root_folder;
    // Stops before the last component, the file's name: for a, b, c.txt it opens a, then a/b. With
    // a single component the parent stays the root.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        at /= components[i];
        int folder = open_component(state, parent, components[i], at);
        // The previous folder is closed only now because the child was opened relative to it. Had
        // open_component thrown, state.folder would still own it for discard_file to close.
        close_if_open(state.folder);
        state.folder = folder;
        parent = folder;
    }
    // components must hold at least one element, as back() on an empty vector is undefined.
    state.name = components.back().native();
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        state.temporary = random_temporary_name();
        // O_EXCL makes the call fail on a name already in use, so an existing file is never opened
        // or truncated.
        state.file = openat(parent, state.temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
        if (state.file >= 0)
            return;
        // Only a taken name is worth another random one; other errors would come back.
        if (errno != EEXIST)
            throw PackError("can't write '" + display_path(state.root / state.relative) +
                            "': " + std::strerror(errno));
    }
    throw PackError("can't write '" + display_path(state.root / state.relative) +
                    "': no free temporary name in its folder");
}

void ContainedOutput::write(const unsigned char* bytes, size_t count) {
    State& state = *state_;
    // The system may accept fewer bytes than asked: if 4 of 10 are taken, the next round offers
    // the remaining 6.
    while (count > 0) {
        ssize_t written = ::write(state.file, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        // A return of zero sets no errno, so it is reported as a full disk instead of looping
        // forever.
        if (written <= 0)
            throw PackError("can't write '" + display_path(state.root / state.relative) +
                            "': " + std::strerror(written < 0 ? errno : ENOSPC));
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void ContainedOutput::commit() {
    State& state = *state_;
    int folder = state.folder >= 0 ? state.folder : state.root_folder;
    int closed = close(state.file);
    int close_error = errno;
    // Cleared before anything can throw, so that discard_file neither closes the descriptor again
    // nor unlinks a second time. On failure the folder stays open until the next begin_file or the
    // destructor.
    state.file = -1;
    std::string shown = "can't write '" + display_path(state.root / state.relative) + "': ";
    if (closed != 0) {
        (void)unlinkat(folder, state.temporary.c_str(), 0);
        throw PackError(shown + std::strerror(close_error));
    }
    // rename replaces a link of that name by the file; it never follows it.
    if (renameat(folder, state.temporary.c_str(), folder, state.name.c_str()) != 0) {
        int error = errno;
        (void)unlinkat(folder, state.temporary.c_str(), 0);
        throw PackError(shown +
                        (error == EISDIR ? std::string("it is a folder") : std::strerror(error)));
    }
    close_if_open(state.folder);
}
