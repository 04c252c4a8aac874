// Environment access with fixed buffers; reads fail soft, writes are not examined.
#include "paths/environment.h"

#include <windows.h>

#include <cwchar>

#include "paths/wide_buffer.h"

void widen_ascii_name(wchar_t* wide_name, const char* name) {
    wide_name[0] = L'\0';
    append_ascii_bounded(wide_name, name, ENVIRONMENT_NAME_CAPACITY);
}

wchar_t* get_environment_value_wide(const wchar_t* name) {
    // Local, not static: a scratch per call keeps the operation free of shared state.
    static_assert(ENVIRONMENT_VALUE_CAPACITY * sizeof(wchar_t) <= 65536, "fits the stack");
    wchar_t value[ENVIRONMENT_VALUE_CAPACITY];
    value[0] = L'\0';
    DWORD length = GetEnvironmentVariableW(name, value, ENVIRONMENT_VALUE_CAPACITY);
    // 0 is absent or empty; more than the capacity is the size the value would need.
    if (length == 0 || length > ENVIRONMENT_VALUE_CAPACITY)
        return nullptr;
    return _wcsdup(value);
}

wchar_t* get_environment_value(const char* name) {
    wchar_t wide_name[ENVIRONMENT_NAME_CAPACITY];
    widen_ascii_name(wide_name, name);
    return get_environment_value_wide(wide_name);
}

void set_environment_value(const char* name, const wchar_t* value) {
    wchar_t wide_name[ENVIRONMENT_NAME_CAPACITY];
    widen_ascii_name(wide_name, name);
    // A failure changes nothing the launcher relies on.
    (void)SetEnvironmentVariableW(wide_name, value);
}

void unset_environment_value(const char* name) {
    wchar_t wide_name[ENVIRONMENT_NAME_CAPACITY];
    widen_ascii_name(wide_name, name);
    (void)SetEnvironmentVariableW(wide_name, nullptr);  // deleting nothing is fine
}
