// zorble-pack list: the entries of a packed executable, with sizes and totals.
#include <iomanip>
#include <sstream>

#include "pack/cli/argument_parser.h"
#include "pack/cli/commands.h"
#include "pack/cli/escaped_text.h"
#include "pack/cli/identity_listing.h"
#include "pack/files/pack_error.h"
#include "pack/bundle/entry_list_reader.h"
#include "pack/image/launch_settings.h"
#include "pack/image/payload_verifier.h"
#include "pack/resources/packed_executable.h"
#include "pack/files/platform.h"
#include "pack/cli/stub_location.h"
#include "pack/files/utf16.h"

static constexpr int SIZE_COLUMN_WIDTH = 12;

namespace {
struct ListingVisitor : EntryListVisitor {
    std::ostream& out;
    uint64_t entries = 0;
    uint64_t bytes = 0;
    explicit ListingVisitor(std::ostream& stream) : out(stream) {}
    void begin_entry(const std::u16string& name, uint64_t size) override {
        out << std::setw(SIZE_COLUMN_WIDTH) << size << "  " << escape_for_output(printable_utf8(name)) << '\n';
        ++entries;
        bytes += size;
    }
    void entry_data(const unsigned char*, size_t) override {}
    void end_entry() override {}
};
}  // namespace

// Where the launcher unpacks, always shown: the default spec for a pack that chose none.
static void print_target_directory(const LaunchSettings& settings, std::ostream& out) {
    out << "target directory: "
        << escape_for_output(printable_utf8(effective_target_spec(settings)));
    if (settings.cache_mode())
        out << " (cache, id " << payload_id_text(settings.payload_id) << ")\n";
    else
        out << " (fresh)\n";
}

int run_list_command(const std::vector<std::string>& arguments, std::ostream& out) {
    ParsedArguments parsed = parse_arguments(arguments, {}, 1, "list");
    std::filesystem::path exe = path_from_argument(parsed.positionals[0]);
    PackedExecutable packed = open_packed_executable(exe);
    // The lines about the main module and the descriptor come first but take their
    // verdicts from the one read of the payload, so the entries' lines wait for it.
    std::ostringstream entry_lines;
    ListingVisitor visitor(entry_lines);
    PayloadJudgement judgement =
        judge_packed_payload(packed.file, packed.location, packed.descriptor, visitor);
    DescriptorVerdict& descriptor = judgement.descriptor;
    MainModuleVerdict& main_module = judgement.main_module;
    print_image_identity(packed, out);
    out << "main module: "
        << (main_module.damage ? "damaged (" + escape_for_output(*main_module.damage) + ")"
                               : main_module.mode)
        << '\n';
    if (descriptor.damage)
        out << "target directory: damaged (" << escape_for_output(*descriptor.damage) << ")\n";
    else
        print_target_directory(descriptor.settings, out);
    if (!descriptor.damage)
        out << "progress: " << (descriptor.settings.shows_progress() ? "auto" : "never") << '\n';
    out << entry_lines.str();
    if (judgement.walk_failure)
        std::rethrow_exception(judgement.walk_failure);
    if (!descriptor.damage)
        descriptor.damage = find_unpacked_size_problem(descriptor.settings, judgement.sound.bytes);
    out << visitor.entries << (visitor.entries == 1 ? " entry, " : " entries, ") << visitor.bytes
        << " bytes; payload " << packed.location.length << " bytes\n";
    // The same verdict as verify's, in its order.
    for (const std::optional<std::string>* damage :
         {&descriptor.damage, &main_module.damage, &packed.resource_damage})
        if (*damage)
            throw PackError(**damage);
    return 0;
}
