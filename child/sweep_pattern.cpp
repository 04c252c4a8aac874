// The sweep's name form, built once per start and matched against every listed name.
#include "child/sweep_pattern.h"

#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "paths/path_spec.h"
#include "paths/wide_buffer.h"

namespace {
// Turns a directory spec into a list of pieces in launcher_state, then tests listed names against
// it. The build scans the spec unit by unit: literal text and the expansions of ordinary tokens
// gather in sweep_name_text, while a per-run token becomes a piece with a width and no text. A
// separator from either source discards what was gathered so far. Matching and the prefix read
// these pieces, so a build must come first; after a failed one there are no pieces and no name
// matches.
constexpr size_t TOKEN_SPEC_CAPACITY = TARGET_SPEC_CAPACITY_UNITS + 2;  // the braces
constexpr size_t NAME_UNITS_MAX = MAX_PATH;                             // a listed name's room

bool is_digit(wchar_t unit) {
    return unit >= L'0' && unit <= L'9';
}

bool is_width_unit(const SweepWidth& width, wchar_t unit) {
    if (is_digit(unit))
        return true;
    return width.letters && ((unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z') ||
                             unit == L'-' || unit == L'_');
}

// Clearing the count and the first unit is enough: pieces past the count are not read, and new
// text is appended at the terminator.
void reset_pattern() {
    launcher_state.sweep_piece_count = 0;
    launcher_state.sweep_name_text[0] = L'\0';
}

bool add_piece(bool literal, SweepWidth width) {
    if (launcher_state.sweep_piece_count >= static_cast<int>(TARGET_SPEC_CAPACITY_UNITS))
        return false;
    SweepPiece& piece = launcher_state.sweep_pieces[launcher_state.sweep_piece_count++];
    piece.literal = literal;
    piece.width = width;
    // A per-run piece adds no text, so the literals around it lie side by side. For "onefile_",
    // digits, "_" the pieces get start 0 length 8, start 8 length 0, and start 8 length 1.
    piece.start = static_cast<uint16_t>(wcslen(launcher_state.sweep_name_text));
    piece.length = 0;
    return true;
}

// A separator ends the component: what came before it is a folder, not the name.
bool add_literal_unit(wchar_t unit) {
    if (unit == L'\\' || unit == L'/') {
        reset_pattern();
        return true;
    }
    int count = launcher_state.sweep_piece_count;
    // Neighbouring literal units share one piece, even when some come from a token's expansion; a
    // new piece starts only after a per-run one or a reset.
    if (count == 0 || !launcher_state.sweep_pieces[count - 1].literal) {
        if (!add_piece(true, SweepWidth{}))
            return false;
    }
    size_t length = wcslen(launcher_state.sweep_name_text);
    if (length + 1 >= NAME_UNITS_MAX)
        return false;  // longer than any name a listing gives
    launcher_state.sweep_name_text[length] = unit;
    launcher_state.sweep_name_text[length + 1] = L'\0';
    ++launcher_state.sweep_pieces[launcher_state.sweep_piece_count - 1].length;
    return true;
}

// Any other token adds the text this run's expansion gives it.
bool add_token(const wchar_t* name, bool pack_time) {
    const SpecTokenRule* rule = spec_token_of(name);
    // Not expanded, since another run's name carries a different value here; only its length range
    // and characters can be compared.
    if (rule != nullptr && rule->per_run)
        return add_piece(false, rule->sweep_width);
    wchar_t token[TOKEN_SPEC_CAPACITY] = L"{";
    // The 3 are the two braces and the terminator.
    if (wcslen(name) + 3 > TOKEN_SPEC_CAPACITY)
        return false;
    append_wide_bounded(token, name, TOKEN_SPEC_CAPACITY);
    append_char_bounded(token, L'}', TOKEN_SPEC_CAPACITY);
    wchar_t text[PATH_CAPACITY];
    bool expanded = pack_time ? expand_pack_time_spec(text, token, PATH_CAPACITY)
                              : expand_path_spec(text, token, PATH_CAPACITY);
    if (!expanded)
        return false;
    // Fed through the literal path so that a separator inside the expansion counts too: a token
    // giving C:\a\b leaves only "b".
    for (const wchar_t* unit = text; *unit != L'\0'; ++unit)
        if (!add_literal_unit(*unit))
            return false;
    return true;
}

bool has_per_run_piece() {
    for (int i = 0; i < launcher_state.sweep_piece_count; ++i)
        if (!launcher_state.sweep_pieces[i].literal)
            return true;
    return false;
}
}  // namespace

bool build_sweep_pattern(const wchar_t* spec, bool pack_time) {
    reset_pattern();
    wchar_t name[TARGET_SPEC_CAPACITY_UNITS];
    size_t name_length = 0;
    bool in_token = false;
    bool built = true;
    // The same scan as the expansion's: a second '{' restarts the name, an open one at the
    // end is dropped.
    for (const wchar_t* unit = spec; *unit != L'\0' && built; ++unit) {
        if (*unit == L'{') {
            in_token = true;
            name_length = 0;
        } else if (*unit == L'}') {
            name[name_length] = L'\0';
            // A '}' with no open '{' fails the whole build.
            built = in_token && add_token(name, pack_time);
            in_token = false;
        } else if (in_token) {
            built = name_length + 1 < TARGET_SPEC_CAPACITY_UNITS;
            if (built)
                name[name_length++] = *unit;
        } else {
            built = add_literal_unit(*unit);
        }
    }
    // Checked after the scan because a per-run token in a folder part lost its piece at the
    // separator and must not count.
    if (!built || !has_per_run_piece()) {
        reset_pattern();
        return false;
    }
    return true;
}

bool matches_sweep_pattern(const wchar_t* name) {
    size_t length = wcslen(name);
    // Without the count test an empty name would match an empty form; the length test keeps every
    // index inside the arrays below.
    if (launcher_state.sweep_piece_count == 0 || length >= NAME_UNITS_MAX)
        return false;
    // reachable[i]: the pieces so far can produce exactly the first i units of name.
    bool reachable[NAME_UNITS_MAX + 1] = {};
    reachable[0] = true;
    // Keeps every possible end, as a token's length is not known ahead. With "onefile_", 1 to 10
    // digits, "_" and the name "onefile_12_", the ends go from 8 to 9 and 10, and "_" fits only at
    // 10, giving 11.
    for (int index = 0; index < launcher_state.sweep_piece_count; ++index) {
        const SweepPiece& piece = launcher_state.sweep_pieces[index];
        bool next[NAME_UNITS_MAX + 1] = {};
        for (size_t at = 0; at <= length; ++at) {
            if (!reachable[at])
                continue;
            if (piece.literal) {
                const wchar_t* text = launcher_state.sweep_name_text + piece.start;
                if (at + piece.length <= length && wcsncmp(name + at, text, piece.length) == 0)
                    next[at + piece.length] = true;
                continue;
            }
            const SweepWidth& width = piece.width;
            for (size_t count = 1; count <= width.maximum_units && at + count <= length; ++count) {
                if (!is_width_unit(width, name[at + count - 1]))
                    break;
                if (count >= width.minimum_units)
                    next[at + count] = true;
            }
        }
        for (size_t at = 0; at <= length; ++at)
            reachable[at] = next[at];
    }
    // Only an end at the full length counts, so a name with units left over is refused.
    return reachable[length];
}

void copy_sweep_prefix(wchar_t* prefix, size_t capacity) {
    prefix[0] = L'\0';
    if (launcher_state.sweep_piece_count == 0 || !launcher_state.sweep_pieces[0].literal)
        return;
    const SweepPiece& first = launcher_state.sweep_pieces[0];
    if (first.length + 1u > capacity)
        return;  // the listing then takes every name; the match decides
    wmemcpy(prefix, launcher_state.sweep_name_text + first.start, first.length);
    // The copied text has no terminator of its own here, because later literals follow it directly
    // in sweep_name_text.
    prefix[first.length] = L'\0';
}
