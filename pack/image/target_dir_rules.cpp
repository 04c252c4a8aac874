// The pack-time checks of a target-directory spec: one pass over its components, each a run
// of literal text and tokens.
#include "pack/image/target_dir_rules.h"

#include <string_view>
#include <vector>

#include "format/spec_tokens.h"
#include "pack/files/entry_name_rules.h"
#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"

namespace {
// Judges target-directory specs and builds the default one. find_target_spec_problem checks the
// spec as a whole, normalises its slashes, has split_components cut it into Component records,
// runs find_component_text_problem on each and looks last at how the spec begins. The first
// problem found is returned as a phrase that fits into a longer message, and nullopt means that
// there is none. has_per_run_token uses the same splitter, and default_cache_spec puts its own
// result through the full check before returning it.
constexpr char16_t SEPARATOR = u'\\';
constexpr std::u16string_view RESERVED_IN_PATH = u"<>:\"|?*";
constexpr std::u16string_view EXE_SUFFIX = u".exe";

// One component: its literal text (tokens left out) and what its tokens are.
struct Component {
    std::u16string literal;
    std::u16string text;  // as written, tokens included
    bool has_token = false;
    bool starts_with_full_path_token = false;
    bool has_per_run_token = false;
    bool has_full_path_token_inside = false;  // one that does not begin the spec
    // Tells "a." from "a.{PID}": literal ends in a dot in both, but only the first component does.
    bool ends_with_literal = false;
};

// Splits spec into components; gives the problem of its tokens and braces, if any.
std::optional<std::string> split_components(const std::u16string& spec,
                                            std::vector<Component>& components) {
    // There is at least one component even for an empty spec, so back() and front() are valid for
    // the callers too. A final separator leaves an empty last component: "X:\ab\" gives "X:", "ab"
    // and "".
    components.emplace_back();
    bool in_token = false;
    std::u16string name;
    for (size_t at = 0; at < spec.size(); ++at) {
        char16_t unit = spec[at];
        Component& current = components.back();
        // Until the closing brace, each unit goes into the token's name; a separator there starts
        // no new component.
        if (in_token) {
            current.text += unit;
            if (unit == u'{')
                return "a '{' inside a token";
            if (unit != u'}') {
                name += unit;
                continue;
            }
            in_token = false;
            if (name.empty())
                return "an empty token '{}'";
            const SpecTokenRule* token = find_spec_token(name.data(), name.size());
            if (token == nullptr)
                return "the unknown token '{" + printable_utf8(name) + "}'";
            // text already holds both braces here, so the sizes are equal only when the token
            // opens the component: "{TEMP}" has 4 + 2 = 6 units, while "a{TEMP}" has 7.
            bool at_spec_start = components.size() == 1 && current.text.size() == name.size() + 2;
            current.has_token = true;
            current.ends_with_literal = false;
            current.has_per_run_token |= token->per_run;
            // The first component can get both flags, when it begins with such a token and holds
            // another one further on; the second flag then has it refused.
            current.starts_with_full_path_token |= token->allowed_first && at_spec_start;
            current.has_full_path_token_inside |= token->allowed_first && !at_spec_start;
        } else if (unit == u'{') {
            in_token = true;
            name.clear();
            current.text += unit;
        } else if (unit == u'}') {
            return "a '}' outside a token";
        } else if (unit == SEPARATOR) {
            components.emplace_back();
        } else {
            current.literal += unit;
            current.text += unit;
            current.ends_with_literal = true;
        }
    }
    if (in_token)
        return "a '{' that is not closed";
    return std::nullopt;
}

bool is_drive(const std::u16string& text) {
    return text.size() == 2 && ascii_upper(text[0]) >= u'A' && ascii_upper(text[0]) <= u'Z' &&
           text[1] == u':';
}

std::optional<std::string> find_characters_problem(const std::u16string& literal) {
    for (char16_t unit : literal) {
        if (unit == 0)
            return "a NUL character";
        if (unit <= 31)
            return "a control character";
        // Each reserved character is ASCII, so the cast to char in the message loses nothing. The
        // backslash needs no entry, as it has already split the components.
        if (RESERVED_IN_PATH.find(unit) != std::u16string_view::npos)
            return std::string("the character '") + static_cast<char>(unit) +
                   "', which Windows can't have in a path";
    }
    return std::nullopt;
}

// Tokens expand to digits and letters, never to a dot or blank, so the text before the
// first dot decides a device name whenever it holds no token ("NUL.{PID}" opens NUL).
std::optional<std::string> find_device_stem_problem(const std::u16string& text) {
    std::u16string stem = device_stem(text);
    if (stem.find(u'{') != std::u16string::npos || !is_device_stem(stem))
        return std::nullopt;
    return "the device name '" + printable_utf8(stem) + "'";
}

std::optional<std::string> find_component_text_problem(const Component& component, bool is_first) {
    // A leading, trailing or doubled separator leaves an empty text, so a UNC path, which begins
    // with two backslashes, is refused here.
    if (component.text.empty())
        return "an empty path component";
    // has_token matters because literal leaves the tokens out: for ".{PID}" it is "." although the
    // component is more than a dot.
    if (!component.has_token && (component.literal == u"." || component.literal == u".."))
        return "a '.' or '..' component";
    // Has to come before the character check, which would refuse the drive's colon. A drive in a
    // later place gets no such exception and fails on that colon.
    if (is_first && !component.has_token && is_drive(component.literal))
        return std::nullopt;
    if (component.has_full_path_token_inside)
        return spec_token_list(&SpecTokenRule::allowed_first, " and ") +
               " give a full path and can only begin the spec";
    if (auto problem = find_characters_problem(component.literal))
        return problem;
    // ends_with_literal also ensures that literal is not empty, so back() is valid.
    if (component.ends_with_literal &&
        (component.literal.back() == u'.' || component.literal.back() == u' '))
        return "a component that ends in a dot or blank";
    // Without a token, literal is the whole component and can be judged as a finished name. With
    // one, only the part before the first dot can be.
    if (!component.has_token)
        return find_component_problem(component.literal);  // device names among the rest
    return find_device_stem_problem(component.text);
}
}  // namespace

std::string spec_token_list(bool SpecTokenRule::*chosen, const std::string& before_last) {
    // The chosen names are gathered first so that the last one is known when joining: A, B and C
    // with " or " give "{A}, {B} or {C}", and a single name gets no joiner.
    std::vector<const char16_t*> names;
    for (const SpecTokenRule& rule : SPEC_TOKENS)
        if (rule.*chosen)
            names.push_back(rule.name);
    std::string list;
    for (size_t index = 0; index < names.size(); ++index) {
        if (index > 0)
            list += index + 1 == names.size() ? before_last : ", ";
        list += '{';
        list += printable_utf8(names[index]);
        list += '}';
    }
    return list;
}

std::u16string normalised_target_spec(const std::u16string& spec) {
    std::u16string normalised = spec;
    for (char16_t& unit : normalised)
        if (unit == u'/')
            unit = SEPARATOR;
    return normalised;
}

std::optional<std::string> find_target_spec_problem(const std::u16string& given) {
    if (given.empty())
        return "an empty spec";
    // The length is counted on the spec as given; normalising swaps one unit for one and doesn't
    // change it.
    if (given.size() > TARGET_SPEC_MAX_UNITS)
        return "longer than " + std::to_string(TARGET_SPEC_MAX_UNITS) + " UTF-16 units (" +
               std::to_string(given.size()) + ")";
    if (has_unpaired_surrogate(given))
        return "an unpaired surrogate, which is not Unicode text";
    std::vector<Component> components;
    if (auto problem = split_components(normalised_target_spec(given), components))
        return problem;
    for (size_t index = 0; index < components.size(); ++index) {
        if (auto problem = find_component_text_problem(components[index], index == 0))
            return problem;
        if (components[index].has_per_run_token && index + 1 != components.size())
            return "a per-run token (" + spec_token_list(&SpecTokenRule::per_run, ", ") +
                   ") outside the last component, where the folder it makes would stay behind "
                   "after the run";
    }
    const Component& first = components.front();
    // "X:" alone doesn't count as a start, since it has no separator after it. "X:\" has two
    // components, but the loop has already refused the empty second one, so a drive needs at least
    // one folder after it. A full-path token can stand alone.
    bool drive_start = !first.has_token && is_drive(first.literal) && components.size() > 1;
    if (!drive_start && !first.starts_with_full_path_token)
        return "not a full path: it must begin with a drive (X:\\) or with " +
               spec_token_list(&SpecTokenRule::allowed_first, " or ");
    return std::nullopt;
}

bool has_per_run_token(const std::u16string& spec) {
    std::vector<Component> components;
    // A spec with a token or brace problem gives false, just like a valid one without a per-run
    // token; only find_target_spec_problem tells them apart.
    if (split_components(normalised_target_spec(spec), components))
        return false;
    for (const Component& component : components)
        if (component.has_per_run_token)
            return true;
    return false;
}

std::u16string default_cache_spec(const std::u16string& output_file_name,
                                  const std::u16string& program_tag) {
    std::u16string base = output_file_name;
    if (base.size() >= EXE_SUFFIX.size()) {
        // Only this copy is lower-cased, so "Tool.EXE" becomes "Tool" with its case kept. One
        // suffix is removed at most: "a.exe.exe" becomes "a.exe".
        std::u16string suffix = base.substr(base.size() - EXE_SUFFIX.size());
        for (char16_t& unit : suffix)
            unit = static_cast<char16_t>(unit >= u'A' && unit <= u'Z' ? unit + 0x20 : unit);
        if (suffix == EXE_SUFFIX)
            base.resize(base.size() - EXE_SUFFIX.size());
    }
    // base is judged alone before it is joined, because the finished spec can hide its problems:
    // the hyphen and program_tag would cover up an empty base, and a well-formed token in it could
    // pass as part of the spec.
    std::optional<std::string> problem;
    if (base.find_first_of(u"{}") != std::u16string::npos)
        problem = "braces, which the spec would read as a token";
    else
        problem = find_component_problem(base);
    std::u16string spec =
        std::u16string(DEFAULT_CACHE_FOLDER_SPEC) + SEPARATOR + base + u"-" + program_tag;
    // The whole can still fail where base did not, for instance when the joined text is too long.
    if (!problem)
        problem = find_target_spec_problem(spec);
    if (problem)
        throw PackError(
            "--cache without --target-dir names its folder after the output file, "
            "and '" +
            printable_utf8(base) + "' can't be that folder's name (" + *problem +
            "); give --target-dir");
    return spec;
}
