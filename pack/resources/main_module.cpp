// Reading the main module once: the facts through bounded reads, the resources whole.
#include "pack/resources/main_module.h"

#include "pack/files/input_file.h"
#include "pack/files/pack_error.h"
#include "pack/files/platform.h"
#include "pack/image/pe_image.h"
#include "pack/resources/resource_section.h"

// A main module is read whole for its resources; a program may be large, but not this.
static constexpr uint64_t MAIN_MODULE_LIMIT_BYTES = uint64_t{2} << 30;

// The order matters: what is set before the size and the facts are read because both calls use it
// in their errors, and the size is measured first because the facts are read against it.
MainModule open_main_module(const std::filesystem::path& path) {
    MainModule module;
    module.path = path;
    module.what = "the main module '" + display_path(path) + "'";
    module.file = open_regular_file(path);
    module.size = open_file_size(module.file, module.what);
    module.facts = read_main_module_facts(module.file, module.size, module.what);
    return module;
}

static std::vector<unsigned char> read_whole_module(MainModule& module) {
    const std::string& shown = module.what;
    if (module.size > MAIN_MODULE_LIMIT_BYTES)
        throw PackError(shown + " is too large (" + std::to_string(module.size) + " bytes)");
    std::vector<unsigned char> bytes(static_cast<size_t>(module.size));
    // Clears whatever state the earlier reads left on the shared stream, since a seek on a failed
    // stream does nothing; the whole file is then read again from its first byte.
    module.file.clear();
    module.file.seekg(0);
    module.file.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
    // A short read, as when the file shrank after its size was taken, is refused here, so the
    // parser gets exactly module.size bytes.
    if (static_cast<size_t>(module.file.gcount()) != bytes.size())
        throw PackError("can't read " + shown);
    return bytes;
}

const std::vector<Resource>& main_module_resources(MainModule& module) {
    // Tests whether a read took place, not whether it found something: a module without resources
    // keeps an empty list and isn't read again. The reference returned points into module, so it
    // lasts no longer than module does.
    if (module.resources)
        return *module.resources;
    std::vector<unsigned char> image = read_whole_module(module);
    PeLayout layout;
    try {
        layout = read_pe_layout(image.data(), image.size());
    } catch (const PackError& error) {
        throw PackError(module.what + " is " + error.what());
    }
    module.resources = read_image_resources(image, layout, module.what);
    return *module.resources;
}
