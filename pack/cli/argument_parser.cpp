// Parsing of the packer's command arguments.
#include "pack/cli/argument_parser.h"

#include <algorithm>
#include <charconv>

#include "pack/files/pack_error.h"

// Sorts a command's arguments into positionals, flags, single values and repeated values by
// looking each option up in the command's own table, and answers lookups on the result.
// parse_arguments makes one pass from left to right and throws at the first option it can't
// accept; the count of positionals is checked last. Repeatable options are stored apart, so
// all_values finds them while value and value_or see only the single ones. Values stay text until
// parse_integer_option turns one into a number.
std::string ParsedArguments::value_or(const std::string& name, const std::string& fallback) const {
    auto found = values.find(name);
    return found != values.end() ? found->second : fallback;
}

std::optional<std::string> ParsedArguments::value(const std::string& name) const {
    auto found = values.find(name);
    return found != values.end() ? std::optional<std::string>(found->second) : std::nullopt;
}

std::vector<std::string> ParsedArguments::all_values(const std::string& name) const {
    auto found = repeated.find(name);
    return found != repeated.end() ? found->second : std::vector<std::string>();
}

static std::string see_help(const std::string& command) {
    return "; see 'zorble-pack " + command + " --help'";
}

// The pointer leads into options and is valid only while that vector lives unchanged. Names match
// whole, so '--lev' does not find '--level'.
static const OptionDefinition* find_option(const std::vector<OptionDefinition>& options, const std::string& name) {
    auto found = std::find_if(options.begin(), options.end(),
                              [&](const OptionDefinition& option) { return option.name == name; });
    return found != options.end() ? &*found : nullptr;
}

ParsedArguments parse_arguments(const std::vector<std::string>& arguments,
                                const std::vector<OptionDefinition>& options, size_t positional_count,
                                const std::string& command) {
    ParsedArguments parsed;
    bool options_ended = false;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        // A lone '-' is a positional, and so is everything after the '--' that ends the options,
        // even when it begins with a dash.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            parsed.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        size_t equals = argument.find('=');
        // Without '=' the position is npos and substr takes the whole argument. The cut is at the
        // first '=', so '--version-string=A=B' gives the value 'A=B'.
        std::string name = argument.substr(0, equals);
        const OptionDefinition* option = find_option(options, name);
        if (option == nullptr)
            throw PackError("unknown option '" + name + "'" + see_help(command));
        // has looks only in values and flags, which is why a repeatable option passes this check
        // each time.
        if (parsed.has(name))
            throw PackError("option '" + name + "' is given twice" + see_help(command));
        if (!option->takes_value) {
            if (equals != std::string::npos)
                throw PackError("option '" + name + "' takes no value" + see_help(command));
            parsed.flags.insert(name);
            continue;
        }
        // The next argument is taken whatever it looks like, even '--', and ++at keeps the loop
        // from reading it again. '--name=' gives an empty value, which counts as given.
        std::string value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (at + 1 < arguments.size())
            value = arguments[++at];
        else
            throw PackError("option '" + name + "' needs a value" + see_help(command));
        if (option->repeatable)
            parsed.repeated[name].push_back(value);
        else
            parsed.values[name] = value;
    }
    if (parsed.positionals.size() != positional_count)
        throw PackError("'" + command + "' takes " + std::to_string(positional_count) + " argument" +
                        (positional_count == 1 ? "" : "s") + ", " + std::to_string(parsed.positionals.size()) +
                        " given" + see_help(command));
    return parsed;
}

int parse_integer_option(const std::string& text, int minimum, int maximum, const std::string& option) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports an error for empty text, a leading '+' or space, and a number too large
    // for int. For '12x' it reports none and stops at the 'x', so the end is compared as well.
    if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
        throw PackError("option '" + option + "' needs a whole number from " + std::to_string(minimum) +
                        " to " + std::to_string(maximum) + ", not '" + text + "'");
    return value;
}
