// The progress display's decisions and texts.
#include "launcher/progress_text.h"

#include <cwchar>

namespace {
constexpr wchar_t PREPARING_TEXT[] = L"Preparing ";
constexpr wchar_t ELLIPSIS[] = L"\u2026";
constexpr wchar_t EXE_SUFFIX[] = L".exe";

bool has_text(const wchar_t* text) {
    return text != nullptr && text[0] != L'\0';
}

// A display text, not a path: what does not fit is cut rather than refused.
void append_cut(wchar_t* destination, const wchar_t* source, size_t capacity) {
    // Appends at the terminator already there, so the destination must hold a terminated string,
    // if only an empty one.
    size_t length = wcslen(destination);
    // The + 1 keeps a unit free for the terminator: at capacity 128 the copy stops at length 127.
    for (; *source != L'\0' && length + 1 < capacity; ++source)
        destination[length++] = *source;
    destination[length] = L'\0';
}

bool ends_with_exe(const wchar_t* name, size_t length) {
    size_t suffix = wcslen(EXE_SUFFIX);
    // A file named just ".exe" keeps its name rather than becoming empty; for shorter names,
    // length - suffix below would wrap around.
    if (length <= suffix)
        return false;
    for (size_t i = 0; i < suffix; ++i) {
        wchar_t unit = name[length - suffix + i];
        // Folds only the name's ASCII capitals, so EXE_SUFFIX itself must stay in lower case.
        if (unit >= L'A' && unit <= L'Z')
            unit = static_cast<wchar_t>(unit - L'A' + L'a');
        if (unit != EXE_SUFFIX[i])
            return false;
    }
    return true;
}

void append_file_name_without_exe(wchar_t* name, const wchar_t* exe_path) {
    const wchar_t* file = exe_path;
    // The last separator of either kind wins: "C:\apps/Tool.EXE" leaves "Tool.EXE", shown as
    // "Tool". Without a separator the whole text is the file name.
    for (const wchar_t* unit = exe_path; *unit != L'\0'; ++unit) {
        if (*unit == L'\\' || *unit == L'/')
            file = unit + 1;
    }
    size_t length = wcslen(file);
    if (ends_with_exe(file, length))
        length -= wcslen(EXE_SUFFIX);
    // Measured after the suffix is dropped, so a 130-unit name ending in ".exe" still fits whole
    // with 126.
    size_t kept = length < PROGRESS_NAME_CAPACITY - 1 ? length : PROGRESS_NAME_CAPACITY - 1;
    wmemcpy(name, file, kept);
    name[kept] = L'\0';
}
}  // namespace

ProgressDisplayKind choose_progress_display(const ProgressConditions& conditions) {
    if (conditions.never_chosen || conditions.total_bytes == 0)
        return ProgressDisplayKind::NONE;
    // Only the exact text "0" turns the display off; an empty value or "00" does not.
    if (conditions.variable != nullptr && wcscmp(conditions.variable, L"0") == 0)
        return ProgressDisplayKind::NONE;
    if (conditions.windowed_image)
        return ProgressDisplayKind::WINDOW;
    return conditions.stderr_is_console ? ProgressDisplayKind::CONSOLE_LINE
                                        : ProgressDisplayKind::NONE;
}

int progress_position(uint64_t written, uint64_t total) {
    if (total == 0 || written >= total)
        return PROGRESS_RANGE;
    // written is below total, which is at most 2^42 bytes: the product stays below 2^52.
    return static_cast<int>(written * PROGRESS_RANGE / total);
}

void choose_display_name(wchar_t* name, const wchar_t* description, const wchar_t* product,
                         const wchar_t* exe_path) {
    // append_cut needs this terminator, and the name stays empty when no source is given.
    name[0] = L'\0';
    if (has_text(description))
        append_cut(name, description, PROGRESS_NAME_CAPACITY);
    else if (has_text(product))
        append_cut(name, product, PROGRESS_NAME_CAPACITY);
    else if (exe_path != nullptr)
        append_file_name_without_exe(name, exe_path);
}

void build_preparing_text(wchar_t* text, const wchar_t* name) {
    text[0] = L'\0';
    append_cut(text, PREPARING_TEXT, PROGRESS_LINE_CAPACITY);
    append_cut(text, name, PROGRESS_LINE_CAPACITY);
    append_cut(text, ELLIPSIS, PROGRESS_LINE_CAPACITY);
}

void build_progress_line(wchar_t* line, const wchar_t* name, int percent) {
    build_preparing_text(line, name);
    wchar_t number[16];
    (void)swprintf(number, 16, L" %d %%", percent);  // at most " 100 %"
    // With a name of at most 127 units the line takes 10 + 127 + 1 + 6 units, below the capacity
    // of 152, so the percentage is never cut.
    append_cut(line, number, PROGRESS_LINE_CAPACITY);
}
