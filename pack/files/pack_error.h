// The one exception type of the packer: a user error whose text is the line printed
// before exit status 1.
#pragma once

#include <stdexcept>
#include <string>

struct PackError : std::runtime_error {
    explicit PackError(const std::string& message) : std::runtime_error(message) {}
};
