// zorble-pack embed: any bytes, unchecked, as the payload of a launcher executable.
#include <fstream>

#include "pack/cli/argument_parser.h"
#include "pack/cli/commands.h"
#include "pack/files/input_file.h"
#include "pack/files/pack_error.h"
#include "pack/image/packed_image_writer.h"
#include "pack/files/platform.h"
#include "pack/cli/stub_location.h"

// Streams one file into a copy of the stub: the payload is opened first, then the stub is read and
// planned, and write_packed_executable calls back for the payload bytes. The callback hands them
// to the sink piece by piece and returns their total. A piece is 1 MiB, so memory use doesn't grow
// with the payload.
static constexpr size_t EMBED_PIECE_BYTES = size_t{1} << 20;

int run_embed_command(const std::vector<std::string>& arguments, std::ostream&) {
    static const std::vector<OptionDefinition> OPTIONS = {{"-o", true}, {"--stub", true}};
    ParsedArguments parsed = parse_arguments(arguments, OPTIONS, 1, "embed");
    if (!parsed.has("-o"))
        throw PackError("'embed' needs -o OUT.exe; see 'zorble-pack embed --help'");
    std::filesystem::path payload_path = path_from_argument(parsed.positionals[0]);
    std::ifstream payload = open_regular_file(payload_path, "the payload file");

    StubImage stub =
        plan_stub(read_stub(chosen_stub_path(path_from_argument(parsed.value_or("--stub", "")))));
    write_packed_executable(stub, path_from_argument(parsed.values.at("-o")), [&](const ByteSink& sink) {
        std::vector<unsigned char> piece(EMBED_PIECE_BYTES);
        uint64_t length = 0;
        // The last read usually comes up short and ends the loop, yet its gcount bytes still reach
        // the sink: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        while (payload) {
            payload.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            auto got = static_cast<size_t>(payload.gcount());
            sink(piece.data(), got);
            length += got;
        }
        // A normal end sets only the eof and fail bits, so bad() singles out a real read error.
        if (payload.bad())
            throw PackError("can't read the payload file '" + display_path(payload_path) + "'");
        return length;
    });
    return 0;
}
