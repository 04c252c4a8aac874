// zorble-pack extract: the entries of a packed executable written below a folder, for
// inspection. Names that could leave the folder are refused before anything is written
// for them, and so is a link or a file that stands in the way in the folder.
#include <fstream>
#include <optional>

#include "pack/cli/argument_parser.h"
#include "pack/cli/commands.h"
#include "pack/files/contained_output.h"
#include "pack/files/entry_name_rules.h"
#include "pack/files/pack_error.h"
#include "pack/bundle/entry_list_reader.h"
#include "pack/image/payload_verifier.h"
#include "pack/resources/packed_executable.h"
#include "pack/files/platform.h"
#include "pack/cli/stub_location.h"
#include "pack/files/utf16.h"

namespace fs = std::filesystem;

static constexpr char16_t NAME_SEPARATOR = u'\\';

static std::vector<std::u16string> split_name(const std::u16string& name) {
    std::vector<std::u16string> components;
    size_t start = 0;
    while (true) {
        size_t end = name.find(NAME_SEPARATOR, start);
        components.push_back(name.substr(start, end - start));
        if (end == std::u16string::npos)
            return components;
        start = end + 1;
    }
}

// Absolute names, drives, streams, forward slashes and ".." components could reach
// outside the folder on one host or the other.
static bool could_escape(const std::u16string& name, const std::vector<std::u16string>& components) {
    if (name.find(u':') != std::u16string::npos || name.find(u'/') != std::u16string::npos)
        return true;
    if (!name.empty() && name.front() == NAME_SEPARATOR)
        return true;
    for (const std::u16string& component : components)
        if (component == u"..")
            return true;
    return false;
}

// The host components of name below the folder: folders first, the file's name last.
static std::vector<fs::path> destination_of(const std::u16string& name) {
    std::vector<std::u16string> components = split_name(name);
    if (could_escape(name, components))
        throw PackError("refusing to extract '" + printable_utf8(name) + "': it would land outside the folder");
    if (auto problem = find_entry_name_problem(name))
        throw PackError("refusing to extract '" + printable_utf8(name) + "': its name has " + *problem);
    std::vector<fs::path> destination;
    for (const std::u16string& component : components) {
        std::optional<fs::path> host = host_component_from_entry(component);
        if (!host)
            throw PackError("refusing to extract '" + printable_utf8(name) +
                            "': its name can't be expressed on this host");
        destination.push_back(*host);
    }
    return destination;
}

namespace {
struct ExtractingVisitor : EntryListVisitor {
    ContainedOutput& output;
    explicit ExtractingVisitor(ContainedOutput& folder) : output(folder) {}
    void begin_entry(const std::u16string& name, uint64_t) override {
        output.begin_file(destination_of(name), printable_utf8(name));
    }
    void entry_data(const unsigned char* bytes, size_t count) override {
        output.write(bytes, count);
    }
    void end_entry() override { output.commit(); }
};
}  // namespace

int run_extract_command(const std::vector<std::string>& arguments, std::ostream&) {
    ParsedArguments parsed = parse_arguments(arguments, {}, 2, "extract");
    fs::path exe = path_from_argument(parsed.positionals[0]);
    PackedExecutable packed = open_packed_executable(exe);
    ContainedOutput output(path_from_argument(parsed.positionals[1]));
    ExtractingVisitor visitor(output);
    PayloadJudgement judgement =
        judge_packed_payload(packed.file, packed.location, packed.descriptor, visitor);
    if (judgement.walk_failure)
        std::rethrow_exception(judgement.walk_failure);
    DescriptorVerdict& descriptor = judgement.descriptor;
    if (!descriptor.damage)
        descriptor.damage = find_unpacked_size_problem(descriptor.settings, judgement.sound.bytes);
    // The payload is sound and written; the damage around it is still the file's verdict,
    // the one verify gives, in its order.
    for (const std::optional<std::string>* damage :
         {&descriptor.damage, &judgement.main_module.damage, &packed.resource_damage})
        if (*damage)
            throw PackError(**damage);
    return 0;
}
