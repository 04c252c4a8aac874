// zorble-pack on Windows: wide arguments become UTF-8, which every path is built from.
#include <windows.h>

#include <iostream>
#include <string>

#include "pack/cli/commands.h"
#include "pack/files/utf16.h"

// An unpaired surrogate keeps its own bytes (not valid UTF-8), so that run_packer refuses
// the argument as the Linux host refuses bytes that are no UTF-8, instead of a lossy
// conversion turning it into U+FFFD.
static std::string utf8_from_wide(const wchar_t* text) {
    std::wstring wide(text);
    return printable_utf8(std::u16string(wide.begin(), wide.end()));
}

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(utf8_from_wide(argv[i]));
    return run_packer(arguments, std::cout, std::cerr);
}
