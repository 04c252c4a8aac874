// The platform's limit for what the launcher does, one step at a time, with nothing of
// the launcher in it. Prints one JSON line per repetition.
//   decode FRAME_FILE REPETITIONS: the frame, mapped like the image maps the payload,
//     through ZSTD_decompressStream into one 131,072-byte buffer; output discarded.
//   decode-read FRAME_FILE REPETITIONS: the same, the frame read with ReadFile in
//     131,072-byte pieces instead of mapped. Both print this process's peak working set,
//     which shows what pages of a mapped payload cost once the decoder has read them.
//   write-delete ENTRY_LIST_FILE REPETITIONS: the entry list held in memory is written
//     as its files and folders below %TEMP% in 32,768-byte pieces, then the tree is
//     removed with the launcher's own walk (delete_directory_tree, the one step of the
//     launcher in here: it is what the platform offers that is safe); both are timed.
//   write-delete-shell ENTRY_LIST_FILE REPETITIONS: the same, the tree removed with
//     SHFileOperationW and the flags the launcher used before its walk, for comparison.
//   query ENTRY_LIST_FILE REPETITIONS DIRECTORY: one GetFileAttributesExW of every entry
//     of the list below DIRECTORY (a filled cache): the least a check of a cache costs.
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "disk/tree_deletion.h"
#include "format/payload_format.h"

namespace {
constexpr FILEOP_FLAGS DELETION_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

struct MappedFile {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
};

MappedFile map_file(const wchar_t* path) {
    MappedFile mapped;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return mapped;
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr)
        mapped.bytes = static_cast<const unsigned char*>(
            MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    mapped.size = mapped.bytes != nullptr ? static_cast<size_t>(size.QuadPart) : 0;
    CloseHandle(file);  // the view keeps the mapping and the file alive
    return mapped;
}

// The context is made and freed inside the timing: the launcher pays for both too.
bool decode_frame(const MappedFile& frame, std::vector<unsigned char>& output_buffer) {
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    ZSTD_inBuffer input = {frame.bytes, frame.size, 0};
    bool filled = true;
    while (input.pos < input.size || filled) {
        ZSTD_outBuffer output = {output_buffer.data(), output_buffer.size(), 0};
        size_t result = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(result)) {
            ZSTD_freeDCtx(decoder);
            return false;
        }
        filled = output.pos == output.size;
    }
    ZSTD_freeDCtx(decoder);
    return true;
}

// The decode of decode_frame with the input drawn from the file by ReadFile.
bool decode_frame_read(const wchar_t* frame_path, std::vector<unsigned char>& output_buffer) {
    HANDLE file = CreateFileW(frame_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<unsigned char> input_buffer(DECODER_OUTPUT_BYTES);
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    bool ok = true;
    bool filled = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, input_buffer.data(), static_cast<DWORD>(input_buffer.size()), &got,
                      nullptr))
            ok = false;
        if (got == 0 && !filled)
            break;
        ZSTD_inBuffer input = {input_buffer.data(), got, 0};
        do {
            ZSTD_outBuffer output = {output_buffer.data(), output_buffer.size(), 0};
            size_t result = ZSTD_decompressStream(decoder, &output, &input);
            ok = ok && !ZSTD_isError(result);
            filled = output.pos == output.size;
        } while (ok && (input.pos < input.size || filled));
        if (!ok)
            break;
    }
    ZSTD_freeDCtx(decoder);
    CloseHandle(file);
    return ok;
}

uint64_t own_peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

int run_decode(const wchar_t* frame_path, int repetitions, bool mapped_input) {
    MappedFile frame = mapped_input ? map_file(frame_path) : MappedFile{};
    if (mapped_input && frame.bytes == nullptr)
        return 3;
    std::vector<unsigned char> output_buffer(DECODER_OUTPUT_BYTES);
    for (int i = 0; i < repetitions; ++i) {
        int64_t start = clock_ticks();
        bool decoded = mapped_input ? decode_frame(frame, output_buffer)
                                    : decode_frame_read(frame_path, output_buffer);
        double elapsed = ticks_to_ms(clock_ticks() - start);
        printf("{\"kind\":\"decode\",\"ms\":%.3f,\"ok\":%s,\"peak_ws\":%llu}\n", elapsed,
               decoded ? "true" : "false",
               static_cast<unsigned long long>(own_peak_working_set()));
        fflush(stdout);
    }
    return 0;
}

// Creates every missing folder above path, remembering what exists: the fewest calls
// any writer of this tree can make.
void create_parents(const std::wstring& path, std::set<std::wstring>& made) {
    size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos)
        return;
    std::wstring parent = path.substr(0, separator);
    if (made.count(parent) != 0)
        return;
    create_parents(parent, made);
    (void)CreateDirectoryW(parent.c_str(), nullptr);  // an existing one is as good
    made.insert(parent);
}

// Reads the next entry's name and size at position and moves position to its contents;
// an empty name is the list's end.
std::wstring read_entry_header(const MappedFile& list, size_t& position, uint64_t& size) {
    std::wstring name;
    for (wchar_t unit; memcpy(&unit, list.bytes + position, sizeof unit), unit != L'\0';
         position += sizeof unit)
        name.push_back(unit);
    position += sizeof(wchar_t);
    size = 0;
    if (!name.empty()) {
        memcpy(&size, list.bytes + position, sizeof size);
        position += sizeof size;
    }
    return name;
}

// Writes the entry list below root, as the launcher opens and writes its files.
bool write_tree(const MappedFile& list, const std::wstring& root) {
    std::set<std::wstring> made = {root};
    size_t position = 0;
    for (;;) {
        uint64_t size = 0;
        std::wstring name = read_entry_header(list, position, size);
        if (name.empty())
            return true;
        std::wstring path = root + L"\\" + name;
        create_parents(path, made);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        for (uint64_t remaining = size; remaining > 0;) {
            DWORD chunk = static_cast<DWORD>(remaining < WRITE_PIECE_BYTES ? remaining
                                                                            : WRITE_PIECE_BYTES);
            DWORD written = 0;
            WriteFile(file, list.bytes + position, chunk, &written, nullptr);
            position += chunk;
            remaining -= chunk;
        }
        CloseHandle(file);
    }
}

void delete_tree_by_shell(const std::wstring& root) {
    std::vector<wchar_t> from(root.begin(), root.end());
    from.push_back(L'\0');
    from.push_back(L'\0');  // the shell's list ends with an empty path
    SHFILEOPSTRUCTW request = {};
    request.wFunc = FO_DELETE;
    request.pFrom = from.data();
    request.pTo = L"";
    request.fFlags = DELETION_FLAGS;
    request.lpszProgressTitle = L"";
    (void)SHFileOperationW(&request);
}

int run_write_delete(const wchar_t* list_path, int repetitions, bool by_shell) {
    MappedFile list = map_file(list_path);
    if (list.bytes == nullptr)
        return 3;
    // Read once before timing: the writer's source is memory, not the page cache's misses.
    volatile unsigned char sum = 0;
    for (size_t i = 0; i < list.size; i += 4096)
        sum = static_cast<unsigned char>(sum + list.bytes[i]);
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    for (int i = 0; i < repetitions; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"bench_reference_%lu_%d", GetCurrentProcessId(), i);
        std::wstring root = std::wstring(temp) + name;
        int64_t start = clock_ticks();
        CreateDirectoryW(root.c_str(), nullptr);
        bool written = write_tree(list, root);
        int64_t written_at = clock_ticks();
        if (by_shell)
            delete_tree_by_shell(root);
        else
            (void)delete_directory_tree(root.c_str());  // the attribute test below tells
        int64_t deleted_at = clock_ticks();
        bool gone = GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
        printf("{\"kind\":\"write_delete\",\"write_ms\":%.3f,\"delete_ms\":%.3f,\"ok\":%s}\n",
               ticks_to_ms(written_at - start), ticks_to_ms(deleted_at - written_at),
               written && gone ? "true" : "false");
        fflush(stdout);
    }
    return 0;
}
// The entries' names of the list, its contents skipped.
std::vector<std::wstring> entry_names(const MappedFile& list) {
    std::vector<std::wstring> names;
    size_t position = 0;
    for (;;) {
        uint64_t size = 0;
        std::wstring name = read_entry_header(list, position, size);
        if (name.empty())
            return names;
        position += size;
        names.push_back(name);
    }
}

int run_query(const wchar_t* list_path, int repetitions, const wchar_t* directory) {
    MappedFile list = map_file(list_path);
    if (list.bytes == nullptr)
        return 3;
    std::vector<std::wstring> paths;
    for (const std::wstring& name : entry_names(list))
        paths.push_back(std::wstring(directory) + L"\\" + name);
    for (int i = 0; i < repetitions; ++i) {
        int64_t start = clock_ticks();
        bool all_present = true;
        for (const std::wstring& path : paths) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            all_present = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
                          all_present;
        }
        printf("{\"kind\":\"query\",\"ms\":%.3f,\"entries\":%zu,\"ok\":%s}\n",
               ticks_to_ms(clock_ticks() - start), paths.size(), all_present ? "true" : "false");
        fflush(stdout);
    }
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && wcscmp(argv[1], L"query") == 0)
        return run_query(argv[2], _wtoi(argv[3]), argv[4]);
    if (argc != 4) {
        fprintf(stderr,
                "usage: bench_reference decode|decode-read|write-delete|write-delete-shell "
                "FILE REPETITIONS, or query FILE REPETITIONS DIRECTORY\n");
        return 2;
    }
    int repetitions = _wtoi(argv[3]);
    if (wcscmp(argv[1], L"decode") == 0)
        return run_decode(argv[2], repetitions, true);
    if (wcscmp(argv[1], L"decode-read") == 0)
        return run_decode(argv[2], repetitions, false);
    if (wcscmp(argv[1], L"write-delete") == 0)
        return run_write_delete(argv[2], repetitions, false);
    if (wcscmp(argv[1], L"write-delete-shell") == 0)
        return run_write_delete(argv[2], repetitions, true);
    return 2;
}
