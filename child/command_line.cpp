// Argument quoting, the inverse of the run-time library's command-line parsing, and the
// program's line that keeps the user's text after argument 0.
#include "child/command_line.h"

#include <cwchar>

#include "base/argument_vector.h"
#include "base/launcher_state.h"
#include "paths/wide_buffer.h"

namespace {
bool needs_quotes(const wchar_t* argument) {
    return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != nullptr;
}

void append_backslashes(wchar_t* command_line, size_t count, size_t capacity) {
    for (size_t i = 0; i < count; ++i)
        append_char_bounded(command_line, L'\\', capacity);
}

// Backslashes are literal unless a quote or the closing quote follows them; there each
// one is doubled, and a quote of the argument gets one more backslash of its own.
void append_quoted(wchar_t* command_line, const wchar_t* argument, size_t capacity) {
    append_char_bounded(command_line, L'"', capacity);
    for (const wchar_t* unit = argument;;) {
        size_t backslashes = 0;
        while (*unit == L'\\') {
            ++backslashes;
            ++unit;
        }
        if (*unit == L'\0') {
            append_backslashes(command_line, backslashes * 2, capacity);
            break;
        }
        if (*unit == L'"')
            append_backslashes(command_line, backslashes * 2 + 1, capacity);
        else
            append_backslashes(command_line, backslashes, capacity);
        append_char_bounded(command_line, *unit, capacity);
        ++unit;
    }
    append_char_bounded(command_line, L'"', capacity);
}
}  // namespace

void build_command_line_into(wchar_t* command_line, int count, const wchar_t* const* vector,
                             size_t capacity) {
    for (int index = 0; index < count; ++index) {
        if (index > 0)
            append_char_bounded(command_line, L' ', capacity);
        if (needs_quotes(vector[index]))
            append_quoted(command_line, vector[index], capacity);
        else
            append_wide_bounded(command_line, vector[index], capacity);
    }
}

static_assert(CHILD_COMMAND_LINE_CAPACITY <= COMMAND_LINE_CAPACITY);

void build_child_command_line(int count, const wchar_t* const* vector) {
    build_command_line_into(launcher_state.command_line, count, vector,
                            CHILD_COMMAND_LINE_CAPACITY);
}

bool build_program_command_line_into(wchar_t* command_line, const wchar_t* program_path,
                                     const wchar_t* user_line, size_t capacity) {
    const wchar_t* rest = user_line + argument0_length(user_line);
    size_t path_length = wcslen(program_path);
    size_t rest_length = wcslen(rest);
    // Two quotes and the NUL; counted apart so that no sum can wrap.
    if (capacity < 3 || path_length > capacity - 3 || rest_length > capacity - 3 - path_length) {
        if (capacity > 0)
            command_line[0] = L'\0';
        return false;
    }
    command_line[0] = L'"';
    wmemcpy(command_line + 1, program_path, path_length);
    command_line[1 + path_length] = L'"';
    wmemcpy(command_line + 2 + path_length, rest, rest_length);
    command_line[2 + path_length + rest_length] = L'\0';
    return true;
}

bool build_program_command_line(const wchar_t* program_path, const wchar_t* user_line) {
    return build_program_command_line_into(launcher_state.command_line, program_path, user_line,
                                           CHILD_COMMAND_LINE_CAPACITY);
}
