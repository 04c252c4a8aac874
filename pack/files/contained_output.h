// The files extract writes below one folder. Each folder on the way is made or opened one
// component at a time and must be a folder itself, not a link or anything else, so that
// nothing the folder already holds can lead a write outside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ContainedOutput {
public:
    // Makes root (and the folders above it) when it does not exist, and opens it. Throws
    // PackError when it can't be made or is not a folder.
    explicit ContainedOutput(const std::filesystem::path& root);
    ~ContainedOutput();
    ContainedOutput(const ContainedOutput&) = delete;
    ContainedOutput& operator=(const ContainedOutput&) = delete;

    // Starts the file whose path below root is components (folders, then the file's
    // name), under a temporary name (zorble-pack-<8 hex digits>.tmp) in its folder,
    // making the folders that are missing; shown_name names the entry in errors. Throws
    // PackError when a component on the way is a link or not a folder, or something can't
    // be made; nothing is made past it.
    void begin_file(const std::vector<std::filesystem::path>& components,
                    const std::string& shown_name);
    // Appends count bytes to the file begun last. Throws PackError.
    void write(const unsigned char* bytes, size_t count);
    // Puts the file begun last under its name. A file or link of that name is replaced
    // as itself, never written through; a folder of that name is a PackError.
    void commit();

    struct State;

private:
    std::unique_ptr<State> state_;
};
