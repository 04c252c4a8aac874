// zorble-pack pack: an application folder into one launcher executable.
#include <cstdio>
#include <memory>

#include "format/payload_descriptor_layout.h"
#include "pack/files/app_tree.h"
#include "pack/image/main_module_kind.h"
#include "pack/resources/main_module.h"
#include "pack/cli/argument_parser.h"
#include "pack/cli/commands.h"
#include "pack/bundle/frame_encoder.h"
#include "pack/resources/image_identity.h"
#include "pack/files/pack_error.h"
#include "pack/bundle/payload_writer.h"
#include "pack/image/packed_image_writer.h"
#include "pack/files/platform.h"
#include "pack/files/utf16.h"
#include "pack/image/launch_settings.h"
#include "pack/cli/progress.h"
#include "pack/cli/stub_location.h"

// The value given with --version-string NAME=VALUE, or empty.
static std::string given_version_string(const ImageIdentity& identity, const std::string& name) {
    // The comparison is exact, case included, and the first match wins if a name is listed twice.
    for (const VersionString& given : identity.version_strings)
        if (given.first == name)
            return given.second;
    return "";
}

int run_pack_command(const std::vector<std::string>& arguments, std::ostream&) {
    static const std::vector<OptionDefinition> OPTIONS = {
        {"--main", true}, {"-o", true}, {"--stub", true}, {"--level", true}, {"--quiet", false},
        {"--checksum", false}, {"--console", false}, {"--icon", true}, {"--file-version", true},
        {"--product-version", true}, {"--version-string", true, true}, {"--execution-level", true},
        {"--manifest", true}, {"--resources-from-main", false}, {"--target-dir", true},
        {"--cache", false}, {"--frames", true}, {"--progress", true}};
    ParsedArguments parsed = parse_arguments(arguments, OPTIONS, 1, "pack");
    if (!parsed.has("--main"))
        throw PackError("'pack' needs --main REL_PATH; see 'zorble-pack pack --help'");
    if (!parsed.has("-o"))
        throw PackError("'pack' needs -o OUT.exe; see 'zorble-pack pack --help'");
    // The default goes through the same text parser and range check as a given level.
    int level = parse_integer_option(parsed.value_or("--level", std::to_string(DEFAULT_COMPRESSION_LEVEL)),
                                     MIN_COMPRESSION_LEVEL, MAX_COMPRESSION_LEVEL, "--level");
    ImageIdentity identity = parse_image_identity(
        parsed.value("--file-version"), parsed.value("--product-version"), parsed.all_values("--version-string"),
        parsed.value("--execution-level"), parsed.has("--console"), parsed.value("--icon"),
        parsed.value("--manifest"), parsed.has("--resources-from-main"));
    std::filesystem::path output = path_from_argument(parsed.values.at("-o"));
    StubImage stub =
        plan_stub(read_stub(chosen_stub_path(path_from_argument(parsed.value_or("--stub", "")))));
    // The code below takes files.front() as the main module, both for the program tag and for
    // open_main_module, so the list must be non-empty and start with the --main file.
    std::vector<TreeFile> files = gather_app_tree(path_from_argument(parsed.positionals[0]),
                                                  path_from_argument(parsed.values.at("--main")));
    // An output name that doesn't convert to UTF-16 is passed as an empty name instead of ending
    // the command. The tag is built from the main file's name and the version strings given as
    // options; at this point identity holds nothing taken from the main module.
    LaunchSettings settings = choose_launch_settings(
        parsed.value("--target-dir"), parsed.has("--cache"),
        utf16_from_utf8(display_path(output.filename())).value_or(u""),
        program_tag(files.front().name, given_version_string(identity, "CompanyName"),
                    given_version_string(identity, "ProductName")));
    // The progress flag has to be merged in before refuse_settings_for_stub, or the stub would be
    // checked against incomplete settings.
    settings.flags |= progress_option_flag(parsed.value_or("--progress", "auto"));
    // Refuses an unfit stub before any compression.
    refuse_settings_for_stub(stub.plan, settings);
    // The kind of the main module decides the launch mode: only a program sets
    // LAUNCH_FLAG_PROGRAM_MODE and has its identity merged with the options.
    MainModule main_module = open_main_module(files.front().source);
    if (main_module.facts.kind == MainModuleKind::program) {
        // Refused before anything is read of the program's resources or compressed.
        add_descriptor_launch_flags(stub, LAUNCH_FLAG_PROGRAM_MODE,
                                    "start a program as its main module");
        // This must come before apply_image_identity, which writes the merged identity into the
        // stub.
        identity = with_program_identity(identity, main_module);
    }
    // The stub is replaced by its changed copy, and that copy is what write_packed_executable gets
    // below. The launch flag added above therefore has to be in the stub by now.
    stub = apply_image_identity(stub, identity, main_module, display_path(output.filename()));

    // The sizes are those recorded when the tree was gathered. Their sum serves both the launcher,
    // through settings, and the packer's own progress line.
    uint64_t total_bytes = 0;
    for (const TreeFile& file : files)
        total_bytes += file.size;
    settings.unpacked_bytes = total_bytes;  // the launcher's progress display's total
    std::unique_ptr<TerminalProgress> progress;
    // With --quiet, or with stderr sent to a file or pipe, progress stays null; write_tree_payload
    // then receives a null pointer and finish is skipped.
    if (!parsed.has("--quiet") && is_stderr_terminal())
        progress = std::make_unique<TerminalProgress>(stderr, files.size(), total_bytes);
    std::string frames = parsed.value_or("--frames", "auto");
    // Checked before write_packed_executable is called, so a wrong value is refused before any
    // payload is compressed.
    if (frames != "auto" && frames != "1")
        throw PackError("--frames takes 1 (one frame, a 2^27 window, no content size) or auto");
    // Zero stands for no splitting: --frames 1 passes 0 and gets a single frame, while auto passes
    // PAYLOAD_FRAME_CONTENT_BYTES as the content size at which a new frame starts.
    size_t frame_bytes = frames == "1" ? 0 : PAYLOAD_FRAME_CONTENT_BYTES;
    FrameParameters parameters = payload_frame_parameters(level);
    parameters.checksum_flag = parsed.has("--checksum");
    // The lambda borrows files, parameters and progress by reference, so they have to outlive this
    // call. Settings must be complete by now, unpacked_bytes included, since they are handed over
    // together with the payload callback.
    write_packed_executable(stub, output, [&](const ByteSink& sink) {
        return write_tree_payload(files, parameters, sink, progress.get(), frame_bytes);
    }, settings);
    // Update skips redraws that come too soon, so this last draw is what brings the line to its
    // final figures.
    if (progress)
        progress->finish();
    return 0;
}
