// The launcher's fatal reports and their exact texts.
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "base/abnormal_end.h"
#include "base/launcher_state.h"
#include "base/messages.h"

namespace {
constexpr int FATAL_EXIT_STATUS = 2;
constexpr DWORD ENGLISH_US = 1033;
constexpr size_t NARROW_PATH_BYTES = PATH_CAPACITY;

// Narrows a path for a message the way the default "C" locale maps units 1 to 255;
// a unit beyond that has no narrow form there and is shown as '?', so the line stays whole.
void narrow_for_message(char* destination, const wchar_t* source) {
    size_t length = 0;
    for (; source[length] != L'\0' && length + 1 < NARROW_PATH_BYTES; ++length) {
        wchar_t unit = source[length];
        destination[length] = unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    destination[length] = '\0';
}

void run_fatal_report_cleanup(DWORD code) {
    void (*cleanup)(DWORD) = launcher_state.fatal_report_cleanup;
    launcher_state.fatal_report_cleanup = nullptr;  // a report from inside it runs none
    if (cleanup != nullptr)
        cleanup(code);
}
}  // namespace

void set_fatal_report_cleanup(void (*cleanup)(DWORD code)) {
    launcher_state.fatal_report_cleanup = cleanup;
}

void fatal_message(const char* message) {
    run_fatal_report_cleanup(ERROR_SUCCESS);
    puts(message);
    exit(FATAL_EXIT_STATUS);
}

DWORD strip_line_ends(char* text, DWORD length) {
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        text[--length] = '\0';
    return length;
}

void print_system_error(const char* message, DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  nullptr, code, ENGLISH_US, reinterpret_cast<char*>(&text), 0,
                                  nullptr);
    length = strip_line_ends(text, length);
    // Printed signed on purpose: codes with the top bit set show as negative. Without a
    // system text the line keeps its shape with an empty one. The text is never released:
    // the process ends right after.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(static_cast<LONG>(code)),
            length > 0 ? text : "");
    fflush(stderr);
}

void fatal_with_error_code(const char* message, DWORD code) {
    run_fatal_report_cleanup(code);
    print_system_error(message, code);
    exit(FATAL_EXIT_STATUS);
}

void fatal_open_for_writing(DWORD code) {
    run_fatal_report_cleanup(code);
    char path[NARROW_PATH_BYTES];
    narrow_for_message(path, launcher_state.entry_path);
    fprintf(stderr, OPEN_FOR_WRITING_FORMAT, path);
    exit(FATAL_EXIT_STATUS);
}

void fatal_spec_expansion(const wchar_t* spec) {
    char narrow_spec[NARROW_PATH_BYTES];
    narrow_for_message(narrow_spec, spec);
    fprintf(stderr, SPEC_EXPANSION_FORMAT, narrow_spec);
    // The line must be complete before the abnormal end, which flushes nothing.
    fflush(stderr);
    end_abnormally();
}
