// Path spec expansion: the scan, each token's text and the generated tokens.
#include "paths/path_spec.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "base/abnormal_end.h"
#include "base/shell_calls.h"
#include "base/launcher_state.h"
#include "paths/environment.h"
#include "paths/exe_path.h"
#include "paths/wide_buffer.h"

namespace {
constexpr size_t NUMBER_TEXT_BYTES = 128;
constexpr size_t TIME_SCRATCH_UNITS = 1024;
// The two swprintf generators pass this as their bound, so the buffer they write to must hold at
// least 256 units; append_cached_token gives them 1024.
constexpr size_t TIME_FORMAT_COUNT_UNITS = 256;
// Each step of the generator yields one byte, so eight steps make the 64 bits that a random token
// carries.
constexpr int RANDOM_STEPS = 8;
constexpr int64_t INTERVALS_PER_MICROSECOND = 10;
constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
// The position is the six-bit value: A is 0, a is 26, 0 is 52. The last two characters, - and _,
// are allowed in file names, which the slash of plain base64 is not.
constexpr wchar_t BASE64URL_ALPHABET[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr wchar_t EXE_SUFFIX[] = L".exe";
// The length of EXE_SUFFIX without its NUL; the two must change together.
constexpr size_t EXE_SUFFIX_UNITS = 4;

// Folds A to Z only, so the result does not depend on the locale.
wchar_t ascii_lower(wchar_t unit) {
    return (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

bool equals_ignoring_ascii_case(const wchar_t* left, const wchar_t* right) {
    for (; *left != L'\0' && *right != L'\0'; ++left, ++right) {
        if (ascii_lower(*left) != ascii_lower(*right))
            return false;
    }
    // At least one text has ended here. The units are equal only when both have, so a text that is
    // merely the beginning of the other does not match.
    return *left == *right;
}

// Works on the whole output, not only on the text appended last, and removes a run of several
// backslashes as well.
void trim_trailing_backslashes(wchar_t* output) {
    size_t length = wcslen(output);
    while (length > 0 && output[length - 1] == L'\\')
        output[--length] = L'\0';
}

bool append_temp_directory(wchar_t* output, size_t capacity) {
    size_t end = wcslen(output);
    DWORD room = static_cast<DWORD>(capacity - end);
    DWORD length = GetTempPathW(room, output + end);
    // A failed call, or a path that does not fit (the call then gives the size it needs),
    // fails the expansion rather than leaving a wrong directory behind.
    if (length == 0 || length >= room) {
        // Cuts the output back to what it held before the call, so the caller keeps the part
        // expanded so far.
        output[end] = L'\0';
        return false;
    }
    return true;
}

// Where {PROGRAM} comes from: argv[0] as typed, or, in a spec that the packer chose, the
// launcher's own module path, so that a start through PATH (argv[0] "tool") never makes
// the directory relative to the current one.
enum class ProgramSource { argument_zero, module_path };

void append_program(wchar_t* output, size_t capacity, ProgramSource program) {
    if (program == ProgramSource::module_path) {
        // A local copy, because the prefix is removed in place and callers may not write the
        // cached path that get_exe_path returns.
        wchar_t own[EXE_PATH_CAPACITY];
        copy_wide_bounded(own, get_exe_path(false), EXE_PATH_CAPACITY);
        strip_final_path_prefix(own, EXE_PATH_CAPACITY);  // \\?\C:\... is C:\...
        append_wide_bounded(output, own, capacity);
        return;
    }
    // The wide argument vector is null in a program started through a narrow entry point.
    if (__wargv == nullptr || __wargv[0] == nullptr)
        end_abnormally();
    append_wide_bounded(output, __wargv[0], capacity);
}

void append_program_base(wchar_t* output, size_t capacity, ProgramSource program) {
    // Remembers where the program path begins, so that the suffix is looked for in that path alone
    // and never in text the spec put before it. With argv[0] as C:\t\Tool.EXE the token appends
    // C:\t\Tool.
    size_t end = wcslen(output);
    append_program(output, capacity, program);
    wchar_t* appended = output + end;
    size_t length = wcslen(appended);
    if (length >= EXE_SUFFIX_UNITS &&
        equals_ignoring_ascii_case(appended + length - EXE_SUFFIX_UNITS, EXE_SUFFIX))
        appended[length - EXE_SUFFIX_UNITS] = L'\0';
}

void append_program_dir(wchar_t* output, size_t capacity, ProgramSource program) {
    size_t end = wcslen(output);
    append_program(output, capacity, program);
    // The search starts at the appended text, so a backslash from earlier in the spec is not cut.
    // C:\t\tool.exe leaves C:\t, while a bare tool has no backslash and stays whole.
    wchar_t* last_backslash = wcsrchr(output + end, L'\\');
    if (last_backslash != nullptr)
        *last_backslash = L'\0';
}

void append_process_id(wchar_t* output, size_t capacity) {
    // An inherited value goes before this process's own id, which is how a nested instance arrives
    // at its parent's text. It comes from outside the process, hence the digit check before it
    // becomes part of a path.
    wchar_t* parent = get_environment_value(PARENT_VARIABLE);
    if (parent != nullptr) {
        for (const wchar_t* unit = parent; *unit != L'\0'; ++unit) {
            if (!iswdigit(*unit))
                end_abnormally();
        }
        append_wide_bounded(output, parent, capacity);
        return;
    }
    char text[NUMBER_TEXT_BYTES];
    snprintf(text, sizeof text, "%ld", static_cast<long>(GetCurrentProcessId()));
    append_ascii_bounded(output, text, capacity);
}

uint32_t gather_random_seed() {
    LARGE_INTEGER counter;
    (void)QueryPerformanceCounter(&counter);  // cannot fail on XP and later
    uint64_t value = static_cast<uint64_t>(counter.QuadPart);
    // The counter's address brings the process's address-space layout into the seed.
    uint64_t address = reinterpret_cast<uintptr_t>(&counter);
    return GetCurrentProcessId() ^ static_cast<uint32_t>(value) ^
           static_cast<uint32_t>(value >> 32) ^ static_cast<uint32_t>(address) ^
           static_cast<uint32_t>(address >> 32);
}

int64_t read_system_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime);
}

// Appends the cached value of variable, or makes one with generate, stores and appends it.
void append_cached_token(wchar_t* output, size_t capacity, const char* variable,
                         void (*generate)(wchar_t* text)) {
    // The lookup comes first, so a generator runs only while the variable is unset. Two random
    // tokens in one spec therefore give the same text: the first stores it and the second finds
    // it.
    wchar_t* cached = get_environment_value(variable);
    if (cached != nullptr) {
        append_wide_bounded(output, cached, capacity);
        return;
    }
    wchar_t text[TIME_SCRATCH_UNITS] = {};
    generate(text);
    set_environment_value(variable, text);
    append_wide_bounded(output, text, capacity);
}

void generate_random_token(wchar_t* text) {
    make_random_token(text, gather_random_seed());
}

void generate_time_us(wchar_t* text) {
    format_time_us(text, read_system_time());
}

void generate_time(wchar_t* text) {
    swprintf(text, TIME_FORMAT_COUNT_UNITS, L"%lld", static_cast<long long>(read_system_time()));
}

bool append_folder(wchar_t* output, int folder_id, size_t capacity) {
    // On failure nothing was appended, and returning before the trim leaves the backslashes of the
    // earlier text alone.
    if (!append_known_folder(output, folder_id, capacity))
        return false;
    trim_trailing_backslashes(output);
    return true;
}

// Appends the text of one complete token. False for a name outside the token table or a
// soft failure of the token itself.
bool append_token(wchar_t* output, const wchar_t* name, size_t capacity, ProgramSource program) {
    const SpecTokenRule* rule = find_spec_token(name, wcslen(name));
    if (rule == nullptr)
        return false;
    switch (rule->token) {
    case SpecToken::temp:
        if (!append_temp_directory(output, capacity))
            return false;
        // GetTempPathW ends its path with a backslash, and specs write their own separator behind
        // the token.
        trim_trailing_backslashes(output);
        return true;
    case SpecToken::home:
        return append_folder(output, CSIDL_PROFILE_FOLDER, capacity);
    case SpecToken::cache_dir:
        return append_folder(output, CSIDL_LOCAL_APPDATA_FOLDER, capacity);
    case SpecToken::program:
        append_program(output, capacity, program);
        return true;
    case SpecToken::program_dir:
        append_program_dir(output, capacity, program);
        return true;
    case SpecToken::program_base:
        append_program_base(output, capacity, program);
        return true;
    case SpecToken::process_id:
        append_process_id(output, capacity);
        return true;
    case SpecToken::time_us:
        append_cached_token(output, capacity, TIME_US_VARIABLE, generate_time_us);
        return true;
    case SpecToken::time:
        append_cached_token(output, capacity, START_VARIABLE, generate_time);
        return true;
    case SpecToken::random:
        append_cached_token(output, capacity, RANDOM_VARIABLE, generate_random_token);
        return true;
    }
    return false;
}

// Scans the spec once, with in_token telling literal text from a token name. In a{b{PID}c the a is
// copied, the second brace discards b, the process id is appended at the closing brace, and c is
// copied behind it.
bool expand_spec(wchar_t* output, const wchar_t* spec, size_t capacity, ProgramSource program) {
    if (capacity == 0)
        end_abnormally();
    output[0] = L'\0';
    wchar_t name[TOKEN_NAME_CAPACITY];
    size_t name_length = 0;
    bool in_token = false;
    bool name_too_long = false;  // such a name matches no token
    for (const wchar_t* unit = spec; *unit != L'\0'; ++unit) {
        if (*unit == L'{') {
            in_token = true;  // a second '{' starts the name afresh
            name_length = 0;
            name_too_long = false;
        } else if (*unit == L'}') {
            // An overlong name fails only here, at its closing brace; one that is never closed is
            // dropped like any other open token.
            if (!in_token || name_too_long)
                return false;
            name[name_length] = L'\0';
            if (!append_token(output, name, capacity, program))
                return false;
            in_token = false;
        } else if (in_token) {
            // Keeps one unit free for the NUL written at the closing brace, so a name has at most
            // 1023 units.
            if (name_length + 1 >= TOKEN_NAME_CAPACITY)
                name_too_long = true;
            else
                name[name_length++] = *unit;
        } else {
            // Measured afresh for each literal unit, because a token in between may have
            // lengthened the output or trimmed backslashes from its end.
            size_t length = wcslen(output);
            if (length + 1 >= capacity)  // the unit and the NUL would not both fit
                return false;
            output[length] = *unit;
            output[length + 1] = L'\0';
        }
    }
    return true;  // a token still open at the end is dropped
}
}  // namespace

bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
    return expand_spec(output, spec, capacity, ProgramSource::argument_zero);
}

bool expand_pack_time_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
    return expand_spec(output, spec, capacity, ProgramSource::module_path);
}

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16 on Windows");

const wchar_t* default_target_spec() {
    // The cast rests on the size assertion above: both types are 16-bit units, so the text reads
    // the same either way.
    return reinterpret_cast<const wchar_t*>(DEFAULT_TARGET_SPEC);
}

const wchar_t* default_cache_folder_spec() {
    return reinterpret_cast<const wchar_t*>(DEFAULT_CACHE_FOLDER_SPEC);
}

const SpecTokenRule* spec_token_of(const wchar_t* name) {
    return find_spec_token(name, wcslen(name));
}

bool append_known_folder(wchar_t* output, int folder_id, size_t capacity) {
    // The path goes through a local buffer first, so a failed call cannot leave anything in
    // output.
    wchar_t folder[MAX_PATH] = {};
    HRESULT result = shell_get_folder_path(folder_id, folder);
    if (result != S_OK)  // S_FALSE too: the folder does not exist
        return false;
    append_wide_bounded(output, folder, capacity);
    return true;
}

void make_random_token(wchar_t* token, uint32_t seed) {
    // Shifts and exclusive ors never lead away from a state of zero, so seed 0 would give eleven
    // times A.
    uint32_t state = seed != 0 ? seed : 1;
    unsigned char bytes[RANDOM_STEPS];
    for (int step = 0; step < RANDOM_STEPS; ++step) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Takes the lowest byte of each state. Seed 1 becomes 0x42021 after the first step, so the
        // first byte is 0x21; its upper six bits are 8 and the token begins with I.
        bytes[step] = static_cast<unsigned char>(state & 0xFF);
    }
    // 64 bits and two zero bits, cut into eleven groups of six, first byte first.
    uint64_t bits = 0;
    for (unsigned char piece : bytes)
        bits = (bits << 8) | piece;
    for (size_t group = 0; group < RANDOM_TOKEN_UNITS; ++group) {
        // Runs from 58 down to -2. The last group has only four bits left, so it is shifted left
        // instead, which supplies the two zero bits.
        int shift = 58 - static_cast<int>(group) * 6;
        uint64_t value = shift >= 0 ? (bits >> shift) : (bits << -shift);
        token[group] = BASE64URL_ALPHABET[value & 0x3F];
    }
    token[RANDOM_TOKEN_UNITS] = L'\0';
}

void format_time_us(wchar_t* text, int64_t intervals) {
    // Both divisions drop their remainder. 10000420 intervals are 1000042 microseconds; taking off
    // the one whole second leaves 42, written as 000042.
    int64_t microseconds = intervals / INTERVALS_PER_MICROSECOND;
    int64_t within_second =
        microseconds - (microseconds / MICROSECONDS_PER_SECOND) * MICROSECONDS_PER_SECOND;
    swprintf(text, TIME_FORMAT_COUNT_UNITS, L"%06ld", static_cast<long>(within_second));
}
