// A small argument parser for the packer's commands: positionals, "--name value",
// "--name=value", "-o value", flags, options that may be repeated, and "--" to end the
// options.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct OptionDefinition {
    std::string name;  // "--main", "-o"
    bool takes_value;
    bool repeatable = false;  // each value is kept, in order
};

struct ParsedArguments {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::map<std::string, std::vector<std::string>> repeated;

    bool has(const std::string& name) const { return values.count(name) > 0 || flags.count(name) > 0; }
    std::string value_or(const std::string& name, const std::string& fallback) const;
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> all_values(const std::string& name) const;
};

// Parses arguments (those after the command's name) for command. Throws PackError for
// an unknown option, one given twice that is not repeatable, a missing value, or a wrong number of positionals.
ParsedArguments parse_arguments(const std::vector<std::string>& arguments,
                                const std::vector<OptionDefinition>& options, size_t positional_count,
                                const std::string& command);

// N as an integer in [minimum, maximum]; throws PackError naming option otherwise.
int parse_integer_option(const std::string& text, int minimum, int maximum, const std::string& option);
