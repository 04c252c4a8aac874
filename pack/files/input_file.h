// Opening the files the packer reads whole (executables, payload files): regular files
// only, so that a FIFO or a device can neither block the packer nor feed it endlessly.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// path opened for binary reading when it is a regular file or a link to one. Throws
// PackError "can't read <role> '<path>': ..." when it does not exist, is anything else (a
// folder, a FIFO, a device), or can't be opened; role ("the stub") may be empty.
std::ifstream open_regular_file(const std::filesystem::path& path, const std::string& role = "");
