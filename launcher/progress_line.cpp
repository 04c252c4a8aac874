// The console's progress line and the name that both views show.
#include <windows.h>

#include <cwchar>

#include "base/launcher_state.h"
#include "launcher/progress_text.h"
#include "launcher/progress_view.h"
#include "paths/wide_buffer.h"

namespace {
constexpr DWORD LINE_REDRAW_MS = 100;
constexpr size_t VERSION_QUERY_CAPACITY = 64;
// The packer's string table, used where the version information names no translation.
constexpr wchar_t DEFAULT_STRING_TABLE[] = L"040904B0";

void write_console(HANDLE console, const wchar_t* text, size_t length) {
    DWORD written = 0;  // a line cut short is redrawn at the next tick
    (void)WriteConsoleW(console, text, static_cast<DWORD>(length), &written, nullptr);
}

// The columns the line may take: one fewer than the console's width, so that writing the
// last column never moves the cursor to the next line.
size_t usable_columns(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || info.dwSize.X < 2)
        return PROGRESS_LINE_CAPACITY - 1;
    size_t columns = static_cast<size_t>(info.dwSize.X) - 1;
    return columns < PROGRESS_LINE_CAPACITY - 1 ? columns : PROGRESS_LINE_CAPACITY - 1;
}

// Draws the line over the one before; gives its length, for the erase.
size_t draw_line(HANDLE console, const wchar_t* name, size_t columns, size_t drawn) {
    int percent = progress_position(launcher_state.unpacked_bytes.load(std::memory_order_relaxed),
                                    launcher_state.progress.total_bytes) *
                  100 / PROGRESS_RANGE;
    wchar_t line[PROGRESS_LINE_CAPACITY + 2];
    line[0] = L'\r';
    build_progress_line(line + 1, name, percent);
    size_t length = wcslen(line + 1);
    if (length > columns)
        length = columns;
    // Blanks over what a longer line before left (the percentage only ever grows).
    size_t total = length;
    for (; total < drawn && total < PROGRESS_LINE_CAPACITY; ++total)
        line[1 + total] = L' ';
    write_console(console, line, 1 + total);
    return total;
}

void erase_line(HANDLE console, size_t drawn) {
    wchar_t blanks[PROGRESS_LINE_CAPACITY + 2];
    blanks[0] = L'\r';
    wmemset(blanks + 1, L' ', drawn);
    blanks[1 + drawn] = L'\r';
    write_console(console, blanks, drawn + 2);
}

typedef BOOL(WINAPI* VerQueryValueProcedure)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// The version information's string value of key, or nullptr.
const wchar_t* version_string(const void* block, VerQueryValueProcedure query,
                              const wchar_t* table, const wchar_t* key) {
    wchar_t path[VERSION_QUERY_CAPACITY];
    (void)swprintf(path, VERSION_QUERY_CAPACITY, L"\\StringFileInfo\\%ls\\%ls", table, key);
    void* value = nullptr;
    UINT length = 0;
    if (!query(block, path, &value, &length) || length == 0)
        return nullptr;
    return static_cast<const wchar_t*>(value);
}

BOOL CALLBACK note_first_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    *reinterpret_cast<LPWSTR*>(found) = name;
    return FALSE;
}

// The image's own version information, mapped with it: nullptr when it has none.
const void* own_version_block() {
    HMODULE image = GetModuleHandleW(nullptr);
    LPWSTR name = nullptr;
    (void)EnumResourceNamesW(image, RT_VERSION, note_first_name,
                             reinterpret_cast<LONG_PTR>(&name));  // stopped: not an error
    if (name == nullptr || !IS_INTRESOURCE(name))
        name = MAKEINTRESOURCEW(VS_VERSION_INFO);
    HRSRC found = FindResourceW(image, name, RT_VERSION);
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    return loaded != nullptr ? LockResource(loaded) : nullptr;
}
}  // namespace

void run_progress_line(const wchar_t* name) {
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    size_t columns = usable_columns(console);
    size_t drawn = 0;
    do
        drawn = draw_line(console, name, columns, drawn);
    while (WaitForSingleObject(launcher_state.progress.unpack_ended, LINE_REDRAW_MS) ==
           WAIT_TIMEOUT);
    erase_line(console, drawn);
}

void read_display_name(wchar_t* name) {
    // kernelbase holds the version calls on the systems this runs on, and is loaded in
    // every process: the name costs no library.
    auto query = reinterpret_cast<VerQueryValueProcedure>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "VerQueryValueW")));
    const void* block = query != nullptr ? own_version_block() : nullptr;
    const wchar_t* description = nullptr;
    const wchar_t* product = nullptr;
    if (block != nullptr) {
        wchar_t table[16];
        copy_wide_bounded(table, DEFAULT_STRING_TABLE, 16);
        WORD* translation = nullptr;
        UINT length = 0;
        if (query(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                  &length) &&
            length >= 2 * sizeof(WORD))
            (void)swprintf(table, 16, L"%04X%04X", translation[0], translation[1]);
        description = version_string(block, query, table, L"FileDescription");
        product = version_string(block, query, table, L"ProductName");
    }
    // Its own buffer: the main thread fills the state's path cache meanwhile.
    wchar_t exe_path[EXE_PATH_CAPACITY];
    DWORD length = GetModuleFileNameW(nullptr, exe_path, EXE_PATH_CAPACITY);
    if (length == 0 || length >= EXE_PATH_CAPACITY)
        exe_path[0] = L'\0';
    choose_display_name(name, description, product, exe_path);
}
