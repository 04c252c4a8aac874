// Writing the sample's report to standard output as UTF-8.
#include "console_text.h"

#include <windows.h>

static constexpr DWORD VARIABLE_CAPACITY_UNITS = 32768;  // the system's limit for one value

std::string utf8_from_wide(const wchar_t* text) {
    if (text == nullptr)
        return "(none)";
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return "";
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size - 1));
    return result;
}

void print_line(const std::string& text) {
    // WriteFile rather than stdio: the bytes arrive unchanged, whatever the console's code page.
    std::string line = text + "\r\n";
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                    &written, nullptr);  // a report nobody reads is no failure
}

std::string environment_text(const wchar_t* name) {
    static wchar_t value[VARIABLE_CAPACITY_UNITS];
    DWORD length = GetEnvironmentVariableW(name, value, VARIABLE_CAPACITY_UNITS);
    if (length == 0 || length >= VARIABLE_CAPACITY_UNITS)
        return "(not set)";
    return utf8_from_wide(value);
}
