// zorble-pack on Linux: the arguments are UTF-8 already.
#include <iostream>

#include "pack/cli/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_packer(arguments, std::cout, std::cerr);
}
