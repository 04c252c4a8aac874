// zorble-pack on Windows: wide arguments become UTF-8, which every path is built from.
#include <windows.h>

#include <iostream>

#include "pack/cli/commands.h"

static std::string utf8_from_wide(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string converted(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), length, nullptr, nullptr);
    converted.pop_back();  // the NUL that the length counted
    return converted;
}

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(utf8_from_wide(argv[i]));
    return run_packer(arguments, std::cout, std::cerr);
}
