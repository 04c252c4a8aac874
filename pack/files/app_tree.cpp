// Walks the application folder: links, names and letter-case clashes are decided here,
// before any byte is compressed.
#include "pack/files/app_tree.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "pack/files/entry_name_rules.h"
#include "pack/files/pack_error.h"
#include "pack/files/platform.h"
#include "pack/files/utf16.h"

namespace fs = std::filesystem;

static constexpr char16_t NAME_SEPARATOR = u'\\';

static std::string quoted(const fs::path& path) {
    return "'" + display_path(path) + "'";
}

static bool is_inside(const fs::path& root, const fs::path& path) {
    fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

static std::u16string entry_name_of(const fs::path& relative, const fs::path& shown) {
    std::u16string name;
    for (const fs::path& component : relative) {
        auto units = entry_component_from_host(component);
        if (!units)
            throw PackError(quoted(shown) + " can't be packed: its name is not valid UTF-8");
        if (!name.empty())
            name.push_back(NAME_SEPARATOR);
        name += *units;
        if (auto problem = find_component_problem(*units))
            throw PackError(quoted(shown) + " can't be packed: its name has " + *problem);
    }
    if (auto problem = find_entry_name_problem(name))
        throw PackError(quoted(shown) + " can't be packed: its name has " + *problem);
    return name;
}

// The file to read for path: itself when regular, the target of a link that ends at a
// regular file inside root. Throws PackError for everything else.
static fs::path readable_source(const fs::path& root, const fs::path& path) {
    std::error_code error;
    fs::file_status own = fs::symlink_status(path, error);
    if (error)
        throw PackError("can't read " + quoted(path) + ": " + error.message());
    if (fs::is_regular_file(own))
        return path;
    if (!fs::is_symlink(own))
        throw PackError(quoted(path) + " can't be packed: it is not a regular file");
    fs::path target = fs::weakly_canonical(path, error);
    if (error || !fs::exists(target))
        throw PackError(quoted(path) + " can't be packed: it is a link to nothing");
    if (!is_inside(root, target))
        throw PackError(quoted(path) + " can't be packed: it is a link that leads outside APP_DIR");
    if (!fs::is_regular_file(fs::status(target)))
        throw PackError(quoted(path) + " can't be packed: it is a link to something other than a regular file");
    return target;
}

static TreeFile make_tree_file(const fs::path& root, const fs::path& path) {
    fs::path source = readable_source(root, path);
    std::error_code error;
    uint64_t size = fs::file_size(source, error);
    if (error)
        throw PackError("can't read " + quoted(path) + ": " + error.message());
    return TreeFile{entry_name_of(path.lexically_relative(root), path), source, size};
}

// `list` names entries with backslashes, and users copy that form: on every host it reads
// as folders. No packable name holds a backslash of its own (entry_name_rules refuses it),
// so nothing that could be packed becomes unreachable.
static fs::path with_slash_separators(const fs::path& relative) {
    std::u8string text = relative.u8string();
    std::replace(text.begin(), text.end(), u8'\\', u8'/');
    return fs::path(text);
}

static fs::path main_module_path(const fs::path& root, const fs::path& given) {
    fs::path main_relative = with_slash_separators(given);
    fs::path path = (root / main_relative).lexically_normal();
    if (main_relative.is_absolute() || main_relative.has_root_name() || !is_inside(root, path))
        throw PackError("the main module " + quoted(main_relative) + " lies outside APP_DIR");
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status))
        throw PackError("the main module " + quoted(path) + " does not exist");
    if (!fs::is_regular_file(fs::status(path, error)))
        throw PackError("the main module " + quoted(path) + " is not a regular file");
    return path;
}

// Files below a directory-link would be reached twice or from outside, so any link
// met in the walk goes through readable_source, which accepts only links to files.
static std::vector<TreeFile> walk_tree(const fs::path& root) {
    std::vector<TreeFile> files;
    std::error_code error;
    fs::recursive_directory_iterator walker(root, fs::directory_options::none, error);
    if (error)
        throw PackError("can't read the folder " + quoted(root) + ": " + error.message());
    for (auto end = fs::recursive_directory_iterator(); walker != end; walker.increment(error)) {
        if (error)
            throw PackError("can't read a folder below " + quoted(root) + ": " + error.message());
        const fs::directory_entry& entry = *walker;
        if (fs::is_directory(entry.symlink_status(error)))
            continue;
        files.push_back(make_tree_file(root, entry.path()));
    }
    if (error)
        throw PackError("can't read a folder below " + quoted(root) + ": " + error.message());
    return files;
}

// One Windows folder holds names that differ only in letter case as one name, so two
// such files, or a file and a folder, would overwrite or block each other.
static void refuse_letter_case_clashes(const std::vector<TreeFile>& files) {
    EntryNameSet names;
    for (const TreeFile& file : files) {
        if (std::optional<NameClash> clash = names.add(file.name))
            throw PackError("'" + printable_utf8(clash->earlier) + "' and '" +
                            printable_utf8(file.name) + "' can't both be packed: " + clash->reason);
    }
}

std::vector<TreeFile> gather_app_tree(const fs::path& app_dir, const fs::path& main_relative) {
    std::error_code error;
    if (!fs::is_directory(app_dir, error))
        throw PackError("APP_DIR " + quoted(app_dir) + " is not a folder");
    fs::path root = fs::canonical(app_dir, error);
    if (error)
        throw PackError("can't read the folder " + quoted(app_dir) + ": " + error.message());
    fs::path main_path = main_module_path(root, main_relative);
    std::u16string main_name = make_tree_file(root, main_path).name;

    std::vector<TreeFile> files = walk_tree(root);
    std::sort(files.begin(), files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
    refuse_letter_case_clashes(files);
    auto main_file = std::find_if(files.begin(), files.end(),
                                  [&](const TreeFile& file) { return file.name == main_name; });
    if (main_file == files.end())
        throw PackError("the main module " + quoted(main_path) + " is not a file of APP_DIR");
    std::rotate(files.begin(), main_file, main_file + 1);
    return files;
}
