// The entry-name rule, over the name's units alone.
#include "payload/entry_name_check.h"

namespace {
constexpr wchar_t LAST_CONTROL_UNIT = 31;

bool is_separator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

// A unit that never belongs in an entry name. The packer refuses these too.
bool is_forbidden_unit(wchar_t unit) {
    return unit == L':' || (unit >= 1 && unit <= LAST_CONTROL_UNIT);
}

// True for the component from start to end when it is empty or only dots and blanks.
bool is_empty_or_dots_and_blanks(const wchar_t* start, const wchar_t* end) {
    for (const wchar_t* unit = start; unit < end; ++unit) {
        if (*unit != L'.' && *unit != L' ')
            return false;
    }
    return true;
}
}  // namespace

bool is_entry_name_inside(const wchar_t* name) {
    const wchar_t* component = name;
    for (const wchar_t* unit = name;; ++unit) {
        if (*unit == L'\0' || is_separator(*unit)) {
            if (is_empty_or_dots_and_blanks(component, unit))
                return false;
            if (*unit == L'\0')
                return true;
            component = unit + 1;
        } else if (is_forbidden_unit(*unit)) {
            return false;
        }
    }
}
