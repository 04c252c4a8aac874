// zorble-pack verify: the whole payload decoded as the launcher decodes it, with its
// frame, entry list and trailer checked.
#include <fstream>

#include "pack/cli/argument_parser.h"
#include "pack/cli/commands.h"
#include "pack/cli/stub_location.h"
#include "pack/files/pack_error.h"
#include "pack/image/launch_settings.h"
#include "pack/image/payload_verifier.h"
#include "pack/resources/packed_executable.h"
#include "pack/files/platform.h"

// A bundle of one frame's worth is one frame in the form the payload format fixes; a larger
// one is a series of frames, each with its content size.
static std::string frames_text(const PayloadSoundness& sound) {
    if (sound.frames != 1)
        return std::to_string(sound.frames) + " frames";
    return sound.fixed_form ? "one frame in the fixed form" : "one frame, not in the fixed form";
}

int run_verify_command(const std::vector<std::string>& arguments, std::ostream& out) {
    ParsedArguments parsed = parse_arguments(arguments, {}, 1, "verify");
    std::filesystem::path exe = path_from_argument(parsed.positionals[0]);
    // Headers that can't be read end every reader first; damaged resources come last.
    PackedExecutable packed = open_packed_executable(exe);
    PayloadSoundness sound = verify_payload(packed.file, packed.location, packed.descriptor);
    if (packed.resource_damage)
        throw PackError(*packed.resource_damage);
    out << display_path(exe) << ": sound, " << sound.entries
        << (sound.entries == 1 ? " entry, " : " entries, ") << sound.bytes << " bytes; "
        << frames_text(sound) << "; "
        << (sound.checksummed ? "content checksum verified"
                              : "no content checksum (packed without --checksum)")
        << "; main module: " << sound.main_module_mode << "; "
        << (sound.settings.cache_mode()
                ? "cache mode, id " + payload_id_text(sound.settings.payload_id) + " verified"
                : std::string("fresh mode"))
        << '\n';
    return 0;
}
