// The sample application's main module: reports what an application inside a Zorble
// Onefile executable sees, checksums a bundled data file with the bundled zlib1.dll, and
// ends with the number of its arguments, or with N when given "--exit N".
#include <zorble/onefile.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bundle_file.h"
#include "console_text.h"

// From zlib1.dll; its header is not needed for two functions with C linkage.
extern "C" unsigned long crc32(unsigned long crc, const unsigned char* buffer, unsigned int length);
extern "C" const char* zlibVersion(void);

static constexpr const wchar_t* DATA_FILE_NAME = L"data\\message.txt";
static constexpr const wchar_t* EXIT_OPTION = L"--exit";

static void print_arguments(int argc, wchar_t** argv) {
    print_line("arguments: " + std::to_string(argc));
    for (int i = 0; i < argc; ++i)
        print_line("  argv[" + std::to_string(i) + "] = " + utf8_from_wide(argv[i]));
}

static void print_hand_over(const wchar_t* module_path) {
    print_line("ZORBLE_ONEFILE_DIRECTORY = " + environment_text(ZORBLE_ONEFILE_DIRECTORY_VARIABLE));
    print_line("ZORBLE_ORIGINAL_ARGV0 = " + environment_text(ZORBLE_ORIGINAL_ARGV0_VARIABLE));
    print_line("module path = " + utf8_from_wide(module_path));
}

// Prints the data file's first line, size and CRC-32; false when it can't be read.
static bool print_data_file(const wchar_t* module_path) {
    std::wstring path = module_folder(module_path) + L"\\" + DATA_FILE_NAME;
    std::optional<std::string> contents = read_whole_file(path);
    if (!contents) {
        print_line("data file " + utf8_from_wide(path.c_str()) + " can't be read");
        return false;
    }
    unsigned long checksum = crc32(0, reinterpret_cast<const unsigned char*>(contents->data()),
                                   static_cast<unsigned int>(contents->size()));
    char hex[16];
    snprintf(hex, sizeof hex, "%08lx", checksum);
    print_line("data file = " + utf8_from_wide(path.c_str()) + " (" +
               std::to_string(contents->size()) + " bytes)");
    print_line("  first line: " + contents->substr(0, contents->find('\n')));
    print_line("  CRC-32 by zlib " + std::string(zlibVersion()) + ": " + hex);
    return true;
}

// N from "--exit N" when given, else the number of the user's arguments.
static int chosen_exit_status(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], EXIT_OPTION) == 0)
            return static_cast<int>(wcstol(argv[i + 1], nullptr, 0));
    }
    return argc - 1;
}

ZORBLE_RUN_CODE(argc, argv, module_path) {
    print_line("Zorble Onefile sample application");
    print_arguments(argc, argv);
    print_hand_over(module_path);
    if (!print_data_file(module_path))
        return 100;  // a broken bundle is told apart from any argument count
    int status = chosen_exit_status(argc, argv);
    print_line("exit status: " + std::to_string(status));
    return status;
}
