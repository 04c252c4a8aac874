// Where the packer takes its launcher stub from, and reading it.
#pragma once

#include <filesystem>
#include <vector>

// <packer's folder>/../share/zorble-onefile/zorble-launcher.exe when it exists (the
// install layout and the build tree), else <packer's folder>/zorble-launcher.exe.
std::filesystem::path default_stub_path();

// The stub given by --stub, or the default one when given is empty.
std::filesystem::path chosen_stub_path(const std::filesystem::path& given);

// The whole stub file. Throws PackError when it is missing, unreadable or implausibly big.
std::vector<unsigned char> read_stub(const std::filesystem::path& path);

// A path from a command-line argument, which is UTF-8 on both hosts.
std::filesystem::path path_from_argument(const std::string& argument);
