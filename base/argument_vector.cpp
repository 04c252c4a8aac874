// The shell's split of a command line, measured in one pass and written in a second, so the
// block is exactly as large as its contents.
#include "base/argument_vector.h"

#include <cstddef>
#include <cwchar>

namespace {
// The longest module name there is: an empty line's argument 0.
constexpr DWORD MODULE_NAME_CAPACITY = 32768;

// Where a split writes, or only counts when vector is null.
struct SplitOutput {
    wchar_t** vector = nullptr;
    wchar_t* text = nullptr;
    size_t arguments = 0;
    size_t units = 0;
};

bool is_blank(wchar_t unit) {
    return unit == L' ' || unit == L'\t';
}

void put(SplitOutput& output, wchar_t unit) {
    if (output.text != nullptr)
        output.text[output.units] = unit;
    ++output.units;
}

void begin_argument(SplitOutput& output) {
    if (output.vector != nullptr)
        output.vector[output.arguments] = output.text + output.units;
    ++output.arguments;
}

const wchar_t* skip_blanks(const wchar_t* at) {
    while (is_blank(*at))
        ++at;
    return at;
}

// Argument 0: no escapes, and a quoted one ends at the next quote whatever follows.
const wchar_t* split_program_name(const wchar_t* at, SplitOutput& output) {
    begin_argument(output);
    const wchar_t* end = at + argument0_length(at);
    bool quoted = *at == L'"';
    const wchar_t* from = quoted ? at + 1 : at;
    const wchar_t* to = quoted && end - at > 1 && end[-1] == L'"' ? end - 1 : end;
    for (; from < to; ++from)
        put(output, *from);
    put(output, L'\0');
    return end;
}

// marks: 0 outside quotes, 1 inside, 2 just after a closing mark in the current run of
// quotes (a further mark then gives a literal quote and leaves the quotes).
void split_arguments(const wchar_t* at, SplitOutput& output) {
    if (*at == L'\0')
        return;
    begin_argument(output);
    int marks = 0;
    size_t backslashes = 0;
    while (*at != L'\0') {
        wchar_t unit = *at;
        if (is_blank(unit) && marks == 0) {
            put(output, L'\0');
            at = skip_blanks(at);
            if (*at != L'\0')
                begin_argument(output);
            backslashes = 0;
            continue;
        }
        ++at;
        if (unit == L'\\') {
            put(output, unit);
            ++backslashes;
            continue;
        }
        if (unit != L'"') {
            put(output, unit);
            backslashes = 0;
            continue;
        }
        output.units -= backslashes / 2;  // half the backslashes before a quote stay
        if (backslashes % 2 == 1) {
            output.units -= 1;  // the last one escapes the quote
            put(output, L'"');
        } else {
            ++marks;
        }
        backslashes = 0;
        for (; *at == L'"'; ++at) {
            if (++marks == 3) {
                put(output, L'"');
                marks = 0;
            }
        }
        if (marks == 2)
            marks = 0;
    }
    put(output, L'\0');
}

void split_into(const wchar_t* line, SplitOutput& output) {
    if (*line == L'\0') {
        begin_argument(output);
        wchar_t module[MODULE_NAME_CAPACITY];  // on the stack: only this rare case pays
        DWORD length = GetModuleFileNameW(nullptr, module, MODULE_NAME_CAPACITY);
        for (DWORD index = 0; index < length && index < MODULE_NAME_CAPACITY; ++index)
            put(output, module[index]);
        put(output, L'\0');
        return;
    }
    const wchar_t* at = split_program_name(line, output);
    split_arguments(skip_blanks(at), output);
}
}  // namespace

wchar_t** split_command_line(const wchar_t* line, int* count) {
    SplitOutput measured;
    split_into(line, measured);
    size_t vector_bytes = (measured.arguments + 1) * sizeof(wchar_t*);
    HLOCAL block = LocalAlloc(LMEM_FIXED, vector_bytes + measured.units * sizeof(wchar_t));
    if (block == nullptr)
        return nullptr;
    SplitOutput written;
    written.vector = static_cast<wchar_t**>(block);
    written.text = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + vector_bytes);
    split_into(line, written);
    written.vector[written.arguments] = nullptr;
    *count = static_cast<int>(written.arguments);
    return written.vector;
}

size_t argument0_length(const wchar_t* command_line) {
    if (command_line[0] == L'"') {
        const wchar_t* closing = wcschr(command_line + 1, L'"');
        return closing != nullptr ? static_cast<size_t>(closing - command_line) + 1
                                  : wcslen(command_line);
    }
    return wcscspn(command_line, L" \t");
}
