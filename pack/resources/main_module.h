// The main module as a pack reads it: opened once, its headers and export names read for
// its facts, and read whole once more only when the pack takes its resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pack/image/main_module_kind.h"
#include "pack/resources/resource_tree.h"

struct MainModule {
    std::filesystem::path path;
    std::string what;  // "the main module '<path>'", as the errors name it
    MainModuleFacts facts;
    std::ifstream file;  // open from the facts to the resources
    uint64_t size = 0;
    std::optional<std::vector<Resource>> resources;  // once main_module_resources read them
};

// The module at path opened and its facts read (read_main_module_facts). Throws PackError
// when it can't be read or is neither a run_code DLL nor an x64 program.
MainModule open_main_module(const std::filesystem::path& path);

// The module's resources, read from the whole file on the first call and kept. Throws
// PackError, naming the module, when it is over 2 GiB, can't be read, or its headers or
// resources are damaged.
const std::vector<Resource>& main_module_resources(MainModule& module);
