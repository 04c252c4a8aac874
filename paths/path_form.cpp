// Path forms by their prefixes, and the folder-and-name join. Written with wmemcpy after a
// length check, not the aborting bounded copies: a form that does not fit is an answer
// here, and the tree deletion, which the console handler runs, builds on it.
#include "paths/path_form.h"

#include <cwchar>

namespace {
constexpr wchar_t NT_PATH_PREFIX[] = L"\\??\\";

enum class SystemForm { nt, long_dos };

struct PrefixForm {
    const wchar_t* dos;        // what the full path starts with
    const wchar_t* nt;         // what replaces it in the system's own form
    const wchar_t* long_form;  // what replaces it in the \\?\ form; nullptr: none
};

// Looked at in order: the first prefix that matches decides.
const PrefixForm PREFIX_FORMS[] = {
    {LONG_PATH_PREFIX, NT_PATH_PREFIX, LONG_PATH_PREFIX},
    {L"\\\\.\\", NT_PATH_PREFIX, nullptr},
    {UNC_PATH_PREFIX, L"\\??\\UNC\\", LONG_UNC_PATH_PREFIX},
};

bool is_separator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

bool is_ascii_letter(wchar_t unit) {
    return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

bool is_name_unit(wchar_t unit) {
    return unit >= 32 && wcschr(L":<>\"|?*", unit) == nullptr;
}

// Reads one component at text; gives the position behind it, or nullptr when it is
// empty, "." or "..", or holds a unit no name may have.
const wchar_t* skip_component(const wchar_t* text) {
    const wchar_t* end = text;
    while (*end != L'\0' && !is_separator(*end)) {
        if (!is_name_unit(*end))
            return nullptr;
        ++end;
    }
    size_t length = static_cast<size_t>(end - text);
    if (length == 0 || (text[0] == L'.' && (length == 1 || (length == 2 && text[1] == L'.'))))
        return nullptr;
    return end;
}

// The components from text on, each behind one separator; at least minimum of them.
bool are_plain_components(const wchar_t* text, int minimum) {
    int count = 0;
    while (*text != L'\0') {
        if (!is_separator(*text))
            return false;
        text = skip_component(text + 1);
        if (text == nullptr)
            return false;
        ++count;
    }
    return count >= minimum;
}

// out := prefix and rest; false, with out untouched, when they and the NUL do not fit.
bool join_prefix(wchar_t* out, const wchar_t* prefix, const wchar_t* rest, size_t capacity) {
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    if (prefix_length + rest_length >= capacity)
        return false;
    wmemcpy(out, prefix, prefix_length);
    wmemcpy(out + prefix_length, rest, rest_length + 1);
    return true;
}

bool build_system_form(wchar_t* out, const wchar_t* dos_path, SystemForm form, size_t capacity) {
    if (capacity > 0)
        out[0] = L'\0';
    for (const PrefixForm& prefix : PREFIX_FORMS) {
        if (!has_path_prefix(dos_path, prefix.dos))
            continue;
        const wchar_t* replacement = form == SystemForm::nt ? prefix.nt : prefix.long_form;
        return replacement != nullptr &&
               join_prefix(out, replacement, dos_path + wcslen(prefix.dos), capacity);
    }
    return is_drive_path(dos_path) &&
           join_prefix(out, form == SystemForm::nt ? NT_PATH_PREFIX : LONG_PATH_PREFIX, dos_path,
                       capacity);
}
}  // namespace

bool has_path_prefix(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

bool is_drive_path(const wchar_t* path) {
    return is_ascii_letter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

bool is_plain_full_path(const wchar_t* path) {
    if (is_ascii_letter(path[0]) && path[1] == L':')
        return are_plain_components(path + 2, 1);
    if (!is_separator(path[0]) || !is_separator(path[1]))
        return false;
    const wchar_t* server = path + 2;
    if (*server == L'?' || *server == L'.')
        return false;  // \\?\ and \\.\ name devices and raw forms, not a share
    const wchar_t* share = skip_component(server);
    return share != nullptr && are_plain_components(share, 2);
}

bool build_nt_path(wchar_t* nt_path, const wchar_t* dos_path, size_t capacity) {
    return build_system_form(nt_path, dos_path, SystemForm::nt, capacity);
}

bool build_long_path(wchar_t* long_path, const wchar_t* dos_path, size_t capacity) {
    return build_system_form(long_path, dos_path, SystemForm::long_dos, capacity);
}

bool join_folder_and_name(wchar_t* path, const wchar_t* folder, const wchar_t* name,
                          size_t capacity) {
    size_t folder_length = wcslen(folder);
    size_t name_length = wcslen(name);
    if (folder_length + 1 + name_length >= capacity)
        return false;
    wmemcpy(path, folder, folder_length);
    path[folder_length] = L'\\';
    wmemcpy(path + folder_length + 1, name, name_length + 1);
    return true;
}
