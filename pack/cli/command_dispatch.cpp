// The packer's command dispatch and its usage texts.
#include <exception>
#include <map>

#include "pack/cli/commands.h"
#include "pack/cli/escaped_text.h"
#include "pack/files/pack_error.h"

// Runs one packer command and turns its outcome into an exit status. run_packer answers the
// general help and version requests itself, then looks the command up in command_usages, which
// serves both as the list of known commands and as the source of their help. Only a known command
// whose arguments don't ask for help reaches run_command, and that order matters because
// run_command does not reject unknown names. Standard exceptions from the command end in
// run_packer as one escaped line on err and status 1.
static constexpr const char* PROGRAM_NAME = "zorble-pack";

// The usage texts are plain literals that nothing ties to the option tables, so an option added to
// a command must be written by hand both here and in command_usages.
static constexpr const char* GENERAL_USAGE =
    "usage: zorble-pack COMMAND ...\n"
    "Makes and inspects single-file launcher executables for 64-bit Windows.\n"
    "\n"
    "commands:\n"
    "  pack APP_DIR --main REL_PATH -o OUT.exe [--stub FILE] [--level N] [--quiet] [--checksum]\n"
    "       [--console] [--icon FILE.ico] [--file-version A.B.C.D] [--product-version A.B.C.D]\n"
    "       [--version-string NAME=VALUE]... [--execution-level LEVEL] [--manifest FILE]\n"
    "       [--resources-from-main] [--target-dir SPEC] [--cache] [--frames 1|auto]\n"
    "  embed PAYLOAD_FILE -o OUT.exe [--stub FILE]\n"
    "  list EXE\n"
    "  extract EXE DIR\n"
    "  verify EXE\n"
    "\n"
    "'zorble-pack COMMAND --help' describes one command; --version prints the version.\n";

// Shared by the pack and embed texts so that both describe the option alike. It ends in a newline,
// so the text joined after it starts on a new line.
static constexpr const char* STUB_HELP =
    "  --stub FILE      the launcher stub; by default <packer's folder>/../share/zorble-onefile/\n"
    "                   zorble-launcher.exe, or <packer's folder>/zorble-launcher.exe when that\n"
    "                   does not exist\n";

// Adding a command takes an entry here, a branch in run_command and a line in GENERAL_USAGE.
// Without the entry run_packer reports the name as unknown, whatever run_command would do with it.
static const std::map<std::string, std::string>& command_usages() {
    // Built on the first call and kept from then on, so the iterator that run_packer gets from one
    // call can be compared with end() from another. The entries that join STUB_HELP start from a
    // std::string, because + can't join two character pointers.
    static const std::map<std::string, std::string> USAGES = {
        {"pack",
         std::string("usage: zorble-pack pack APP_DIR --main REL_PATH -o OUT.exe [--stub FILE] [--level N] [--quiet]\n"
                     "       [--checksum] [--console] [--icon FILE.ico] [--file-version A.B.C.D]\n"
                     "       [--product-version A.B.C.D] [--version-string NAME=VALUE]...\n"
                     "       [--execution-level LEVEL] [--manifest FILE] [--resources-from-main]\n"
                     "       [--target-dir SPEC] [--cache] [--frames 1|auto]\n"
                     "Packs every regular file below APP_DIR into OUT.exe, the main module (a DLL\n"
                     "or a program, at REL_PATH relative to APP_DIR) first. Symbolic links to regular\n"
                     "files inside APP_DIR are followed; other links and special files are refused.\n"
                     "  --main REL_PATH  the main module, relative to APP_DIR: a DLL that exports\n"
                     "                   run_code, or an x64 program, which OUT.exe then starts\n"
                     "  -o OUT.exe       the executable to write (replaced when complete)\n") +
             STUB_HELP +
             "  --level N        zstd level, 1 to 22 (default 9)\n"
             "  --quiet          no progress line (it is drawn only when stderr is a terminal)\n"
             "  --checksum       the frame carries zstd's content checksum: a damaged executable\n"
             "                   ends before its application starts\n"
             "  --frames 1|auto  auto (default): frames of 40 MiB decoded bytes, each with its\n"
             "                   content size, decoded side by side by the launcher; 1: one\n"
             "                   frame with a 2^27 window and no content size\n"
             "The identity of OUT.exe (by default the stub's: windowed, no icon, no version;\n"
             "for a program its own subsystem, icon, version and execution level):\n"
             "  --console        a console program (subsystem 3) instead of a windowed one\n"
             "  --icon FILE.ico  every image of FILE.ico as the executable's icon\n"
             "  --file-version A.B.C.D, --product-version A.B.C.D\n"
             "                   version numbers, 0 to 65535 each, missing parts 0\n"
             "  --version-string NAME=VALUE\n"
             "                   a string of the version information (repeatable): CompanyName,\n"
             "                   FileDescription, InternalName, LegalCopyright, LegalTrademarks,\n"
             "                   OriginalFilename, ProductName, Comments, PrivateBuild,\n"
             "                   SpecialBuild or any other name\n"
             "  --execution-level asInvoker|highestAvailable|requireAdministrator\n"
             "                   the execution level that the manifest requests\n"
             "  --manifest FILE  FILE replaces the stub's whole manifest\n"
             "  --resources-from-main\n"
             "                   the icon and version information of the main module; the\n"
             "                   options above win over it\n"
             "Where OUT.exe unpacks (by default {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}):\n"
             "  --target-dir SPEC\n"
             "                   the target-directory spec, at most 511 UTF-16 units: a drive\n"
             "                   (X:\\) or {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM}, {PROGRAM_DIR}\n"
             "                   or {PROGRAM_BASE} first, then components with the tokens {PID},\n"
             "                   {TIME_US}, {TIME}, {RANDOM} (per run, last component only).\n"
             "                   {PROGRAM...} are taken from the executable's own path. With a\n"
             "                   per-run token each run unpacks afresh and removes its directory;\n"
             "                   without one the bundle is cached there\n"
             "  --cache          keep and reuse the unpacked bundle; alone it means\n"
             "                   {CACHE_DIR}\\zorble-onefile\\<OUT without .exe>-<tag>, the tag 8 hex\n"
             "                   digits of the main module's name, CompanyName and ProductName\n"},
        {"embed", std::string("usage: zorble-pack embed PAYLOAD_FILE -o OUT.exe [--stub FILE]\n"
                              "Embeds the bytes of PAYLOAD_FILE, unchecked, as the payload of OUT.exe.\n"
                              "  -o OUT.exe       the executable to write\n") +
                      STUB_HELP},
        {"list", "usage: zorble-pack list EXE\n"
                 "Lists the entries of a packed executable in payload order: size in bytes, then\n"
                 "name; the last line gives the totals. The lines before them give the identity:\n"
                 "subsystem, icon images, version information, manifest and execution level,\n"
                 "then 'target directory: SPEC (fresh)' or '(cache, id <16 hex digits>)'.\n"},
        {"verify", "usage: zorble-pack verify EXE\n"
                   "Decodes the whole payload of a packed executable as the launcher does and checks\n"
                   "its frame (with its content checksum when it has one), its entry list and its\n"
                   "trailer, and the launch settings (the spec, in cache mode the payload id).\n"
                   "Prints one line, which names the mode; exit status 0 when all is sound, 1\n"
                   "otherwise.\n"},
        {"extract", "usage: zorble-pack extract EXE DIR\n"
                    "Writes the entries of a packed executable below DIR. Names that could land\n"
                    "outside DIR (absolute, drive, '..') are refused.\n"},
    };
    return USAGES;
}

// The whole message is escaped, with the names and arguments in it, so that every error
// is one line and no name reaches the terminal as a control sequence.
static void print_error(std::ostream& err, const std::string& message) {
    // Only the message goes through escape_for_output; the newline is written after it, so it
    // stays a real line break that ends the one line.
    err << PROGRAM_NAME << ": " << escape_for_output(message) << '\n';
}

// The command's own status is passed back and run_packer returns it unchanged, so a command can
// report failure without throwing.
static int run_command(const std::string& command, const std::vector<std::string>& arguments,
                       std::ostream& out) {
    if (command == "pack")
        return run_pack_command(arguments, out);
    if (command == "embed")
        return run_embed_command(arguments, out);
    if (command == "list")
        return run_list_command(arguments, out);
    if (command == "verify")
        return run_verify_command(arguments, out);
    // Reached for 'extract', the one key of command_usages not compared above. A key added there
    // without a branch here would also run extract, with the new command's arguments.
    return run_extract_command(arguments, out);
}

// Scans the raw arguments without an option table, so it can't tell which of them are values:
// 'pack app --main --help' prints the help instead of taking '--help' as the main module.
static bool asks_for_help(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        // parse_arguments takes what follows the ending '--' as positionals, so in 'extract a.exe
        // -- --help' the last word is a directory name and not a request for help.
        if (argument == "--")
            return false;
        if (argument == "--help" || argument == "-h")
            return true;
    }
    return false;
}

// arguments must begin with the command's name; the program's own path is not expected in front of
// it.
int run_packer(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        // A call without a command counts as an error, so the usage goes to err with status 1;
        // when asked for, the same text goes to out with status 0.
        err << GENERAL_USAGE;
        return 1;
    }
    const std::string& command = arguments[0];
    // These words and --version are answered before the lookup, since they are not keys of
    // command_usages and would be reported as unknown.
    if (command == "--help" || command == "-h" || command == "help") {
        out << GENERAL_USAGE;
        return 0;
    }
    if (command == "--version") {
        out << PROGRAM_NAME << ' ' << ZORBLE_PACK_VERSION_TEXT << '\n';
        return 0;
    }
    auto usage = command_usages().find(command);
    // The name is checked before its arguments are looked at, so 'zorble-pack pak --help' reports
    // an unknown command with status 1 and prints no help. Past this point usage can be
    // dereferenced.
    if (usage == command_usages().end()) {
        print_error(err, "unknown command '" + command + "'; see 'zorble-pack --help'");
        return 1;
    }
    // Drops the command's name, which parse_arguments would otherwise count as a positional.
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Comes before the command parses anything, so 'pack --help' works although the folder and the
    // required options are missing.
    if (asks_for_help(rest)) {
        out << usage->second;
        return 0;
    }
    // Handlers are tried in order, so the one for PackError stays first: its text is printed
    // without a prefix, while other standard exceptions get the command in front, as in
    // 'zorble-pack: list failed: ...'. Anything else that is thrown passes on to the caller.
    try {
        return run_command(command, rest, out);
    } catch (const PackError& error) {
        print_error(err, error.what());
    } catch (const std::exception& error) {
        print_error(err, command + " failed: " + error.what());
    }
    // Reached only after one of the handlers, so a command that throws gives 1 whatever it had
    // already written to out.
    return 1;
}
