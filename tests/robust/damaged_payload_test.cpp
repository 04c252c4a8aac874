// Damaged payloads, made deterministically from a few valid ones, embedded in the stub and
// run: every run ends with status 0, with status 2 and exactly one launcher message, or
// with the abnormal end; never a crash or a hang, and nothing is written outside the
// target directory. ZORBLE_ROBUST_CASES sets the number of random mutations.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "launcher_sandbox.h"
#include "pack/image/packed_image_writer.h"
#include "pack/image/payload_section_plan.h"
#include "pack/bundle/payload_writer.h"
#include "pack/image/pe_image.h"
#include "payload/payload_descriptor.h"
#include "robust_checks.h"

namespace {
constexpr size_t CI_RANDOM_CASES = 800;
constexpr size_t CI_CHECKSUMMED_RANDOM_CASES = 400;
constexpr unsigned CASE_THREADS = 4;
constexpr DWORD CASE_TIMEOUT_MS = 20000;
constexpr UINT HUNG_EXIT_STATUS = 0xDEAD;
constexpr uint32_t MUTATION_SEED = 20240610;
constexpr uint32_t SKIPPABLE_MAGIC_FIRST = 0x184D2A50;
constexpr uint32_t SKIPPABLE_MAGIC_LAST = 0x184D2A5F;

using Bytes = std::vector<unsigned char>;

struct DamageCase {
    std::string label;
    Bytes payload;
};

// Bytes from a linear congruential generator; alphabet_bits below 8 makes them compressible.
Bytes filler(size_t size, uint32_t seed, int alphabet_bits) {
    Bytes bytes(size);
    uint32_t state = seed;
    for (unsigned char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>((state >> 16) & ((1u << alphabet_bits) - 1));
    }
    return bytes;
}

MemoryEntry entry(const std::u16string& name, Bytes bytes) {
    return {name, std::move(bytes)};
}

const Bytes& main_module_bytes() {
    static const Bytes bytes = entry_from_file(L"app.dll", fixture_path(L"report_module.dll")).bytes;
    return bytes;
}

std::vector<MemoryEntry> small_bundle() {
    return {entry(u"app.dll", main_module_bytes()),
            entry(u"readme.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\r', '\n'}),
            entry(u"empty.bin", {}),
            entry(u"data\\sub\\values.bin", filler(4096, 7, 8))};
}

std::vector<MemoryEntry> large_bundle() {
    std::vector<MemoryEntry> entries = small_bundle();
    entries.push_back(entry(u"data\\large.bin", filler(300000, 11, 3)));
    return entries;
}

Bytes payload_of(const std::vector<MemoryEntry>& entries, int level, bool checked) {
    FrameParameters parameters = payload_frame_parameters(level);
    parameters.checksum_flag = checked;
    parameters.content_size_flag = checked;
    return payload_from_entry_list(entry_list_bytes(entries), parameters);
}

// The frame that zorble-pack pack --checksum writes: the payload's own, with zstd's
// content checksum and nothing else changed.
Bytes checksummed_payload_of(const std::vector<MemoryEntry>& entries, int level) {
    FrameParameters parameters = payload_frame_parameters(level);
    parameters.checksum_flag = true;
    return payload_from_entry_list(entry_list_bytes(entries), parameters);
}

// Offsets at which a payload's structure changes: the header, the frame header, every
// block header and block end, the checksum, the trailer.
std::vector<size_t> structural_boundaries(const Bytes& payload) {
    std::vector<size_t> offsets = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    size_t position = PAYLOAD_HEADER_BYTES;
    unsigned char descriptor = payload[position + 4];
    bool single_segment = (descriptor >> 5) & 1;
    const size_t dictionary_bytes[] = {0, 1, 2, 4};
    const size_t content_size_bytes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    position += 5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3] +
                content_size_bytes[descriptor >> 6];
    offsets.push_back(position);
    for (bool last = false; !last;) {
        uint32_t header = payload[position] | payload[position + 1] << 8 | payload[position + 2] << 16;
        last = header & 1;
        uint32_t type = (header >> 1) & 3;
        size_t content = type == 1 ? 1 : header >> 3;  // an RLE block holds one byte
        for (size_t step = 1; step <= 3; ++step)
            offsets.push_back(position + step);
        position += 3 + content;
        offsets.push_back(position);
    }
    if ((descriptor >> 2) & 1)
        offsets.push_back(position += 4);
    size_t length = payload.size();
    offsets.insert(offsets.end(), {length - 12, length - 8, length - 1});
    return offsets;
}

Bytes prefix(const Bytes& payload, size_t length) {
    return Bytes(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length));
}

Bytes frame_of(const Bytes& payload) {
    return Bytes(payload.begin() + PAYLOAD_HEADER_BYTES, payload.end() - PAYLOAD_TRAILER_BYTES);
}

void put_u32(Bytes* bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes->push_back(static_cast<unsigned char>(value >> shift));
}

// A record list with one entry's size replaced; the bytes after it stay as they were.
Bytes list_with_size(const std::vector<MemoryEntry>& entries, size_t which, uint64_t size) {
    Bytes list;
    for (size_t i = 0; i < entries.size(); ++i) {
        Bytes head = entry_record_head(entries[i].name, i == which ? size : entries[i].bytes.size());
        list.insert(list.end(), head.begin(), head.end());
        list.insert(list.end(), entries[i].bytes.begin(), entries[i].bytes.end());
    }
    list.push_back(0);
    list.push_back(0);
    return list;
}

Bytes compressed_list(const Bytes& list) {
    return payload_from_entry_list(list, payload_frame_parameters(3));
}

void add_structured_cases(std::vector<DamageCase>* cases, const std::string& base_label,
                          const Bytes& payload) {
    std::set<size_t> lengths;
    for (size_t boundary : structural_boundaries(payload))
        for (size_t length : {boundary - 1, boundary, boundary + 1})
            // Boundary 0 gives SIZE_MAX, dropped here; an empty payload can't be embedded.
            if (length > 0 && length < payload.size())
                lengths.insert(length);
    for (size_t length : lengths)
        cases->push_back({base_label + " cut at " + std::to_string(length), prefix(payload, length)});
    // Every bit of the header and the frame header, and of the first block header.
    for (size_t offset = 0; offset < 12; ++offset)
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = payload;
            damaged[offset] ^= static_cast<unsigned char>(1 << bit);
            cases->push_back({base_label + " bit " + std::to_string(bit) + " of byte " +
                                  std::to_string(offset), damaged});
        }
}

void add_entry_list_cases(std::vector<DamageCase>* cases) {
    std::vector<MemoryEntry> entries = small_bundle();
    const uint64_t huge_sizes[] = {uint64_t{1} << 63, ~uint64_t{0}};
    for (size_t which = 0; which < entries.size(); ++which)
        for (uint64_t size : huge_sizes)
            cases->push_back({"entry " + std::to_string(which) + " of size " + std::to_string(size),
                              compressed_list(list_with_size(entries, which, size))});
    Bytes list = entry_list_bytes(entries);
    Bytes unterminated = prefix(list, list.size() - 2);
    for (char16_t unit : std::u16string(u"tail.txt")) {
        unterminated.push_back(static_cast<unsigned char>(unit));
        unterminated.push_back(static_cast<unsigned char>(unit >> 8));
    }
    cases->push_back({"last name without its terminator", compressed_list(unterminated)});
    cases->push_back({"main module name without its terminator",
                      compressed_list(Bytes{'a', 0, 'p', 0, 'p', 0})});
    cases->push_back({"list without its terminator", compressed_list(prefix(list, list.size() - 2))});
    cases->push_back({"list of the terminator only", compressed_list(Bytes{0, 0})});
    cases->push_back({"empty list", compressed_list(Bytes{})});
    for (size_t units : {size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
        std::vector<MemoryEntry> named = entries;
        named.push_back(entry(std::u16string(units, u'n'), Bytes{'x'}));
        cases->push_back({"name of " + std::to_string(units) + " units", compressed_list(entry_list_bytes(named))});
        std::vector<MemoryEntry> main_named = entries;
        main_named[0].name = std::u16string(units, u'm');
        cases->push_back({"main module name of " + std::to_string(units) + " units",
                          compressed_list(entry_list_bytes(main_named))});
    }
}

// Frames with a hand-made header: a dictionary ID (of each field size) or a window past
// the decoder's limit, in front of the blocks of a valid frame.
void add_frame_header_cases(std::vector<DamageCase>* cases, const Bytes& payload) {
    Bytes frame = frame_of(payload);
    Bytes blocks(frame.begin() + 6, frame.end());
    struct Header { const char* label; Bytes bytes; };
    const Header headers[] = {
        {"dictionary ID 42 in 1 byte", {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x88, 42}},
        {"dictionary ID in 2 bytes", {0x28, 0xB5, 0x2F, 0xFD, 0x02, 0x88, 0x34, 0x12}},
        {"dictionary ID in 4 bytes", {0x28, 0xB5, 0x2F, 0xFD, 0x03, 0x88, 0x78, 0x56, 0x34, 0x12}},
        {"dictionary ID 0 in 1 byte", {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x88, 0}},
        {"window 2^28", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x90}},
        {"window 2^41", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xF8}},
        {"reserved descriptor bit", {0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x88}},
    };
    for (const Header& header : headers) {
        Bytes made = header.bytes;
        made.insert(made.end(), blocks.begin(), blocks.end());
        cases->push_back({header.label, payload_around_frame(made)});
    }
}

void add_skippable_cases(std::vector<DamageCase>* cases, const Bytes& payload) {
    Bytes frame = frame_of(payload);
    struct Skip { const char* label; uint32_t magic; std::vector<uint32_t> sizes; };
    const Skip skips[] = {{"empty skippable frame", SKIPPABLE_MAGIC_FIRST, {0}},
                          {"skippable frame of 16 bytes", SKIPPABLE_MAGIC_LAST, {16}},
                          {"three skippable frames", SKIPPABLE_MAGIC_FIRST + 7, {1, 300, 5}}};
    for (const Skip& skip : skips) {
        Bytes made;
        for (uint32_t size : skip.sizes) {
            put_u32(&made, skip.magic);
            put_u32(&made, size);
            Bytes content = filler(size, size, 8);
            made.insert(made.end(), content.begin(), content.end());
        }
        made.insert(made.end(), frame.begin(), frame.end());
        cases->push_back({skip.label, payload_around_frame(made)});
    }
    // One that claims more bytes than the payload holds, and one that swallows the frame.
    for (uint32_t size : {0x7FFFFFFFu, static_cast<uint32_t>(frame.size())}) {
        Bytes made;
        put_u32(&made, SKIPPABLE_MAGIC_FIRST);
        put_u32(&made, size);
        made.insert(made.end(), frame.begin(), frame.end());
        cases->push_back({"skippable frame of " + std::to_string(size) + " bytes over the frame",
                          payload_around_frame(made)});
    }
}

void add_garbage_cases(std::vector<DamageCase>* cases, std::mt19937* random, size_t count) {
    cases->push_back({"header only", {'Z', 'B', 'Q'}});
    for (size_t i = 0; i < count; ++i) {
        size_t length = (*random)() % 5000;
        Bytes garbage = {'Z', 'B', 'Q'};
        for (size_t at = 0; at < length; ++at)
            garbage.push_back(static_cast<unsigned char>((*random)()));
        // Half of them start like a frame, so the decoder gets as far as the blocks.
        if (i % 2 == 1 && garbage.size() >= 9)
            std::copy(PAYLOAD_FRAME_START, PAYLOAD_FRAME_START + 6, garbage.begin() + 3);
        cases->push_back({"garbage of " + std::to_string(length) + " bytes #" + std::to_string(i),
                          garbage});
    }
}

// Bit flips, byte changes and cuts at random offsets of the frame (header and trailer
// excluded: the cases above cover them).
void add_random_cases(std::vector<DamageCase>* cases, std::mt19937* random,
                      const std::vector<std::pair<std::string, Bytes>>& bases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto& [label, base] = bases[i % bases.size()];
        size_t frame_bytes = base.size() - PAYLOAD_HEADER_BYTES - PAYLOAD_TRAILER_BYTES;
        size_t offset = PAYLOAD_HEADER_BYTES + (*random)() % frame_bytes;
        Bytes damaged = base;
        std::string what;
        switch ((*random)() % 4) {
        case 0:
        case 1: {
            int bit = static_cast<int>((*random)() % 8);
            damaged[offset] ^= static_cast<unsigned char>(1 << bit);
            what = "bit " + std::to_string(bit) + " flipped at ";
            break;
        }
        case 2: {
            unsigned char value = static_cast<unsigned char>((*random)());
            damaged[offset] = value == base[offset] ? static_cast<unsigned char>(~value) : value;
            what = "byte changed at ";
            break;
        }
        default:
            damaged.resize(offset);
            what = "cut at ";
            break;
        }
        cases->push_back({label + " " + what + std::to_string(offset), damaged});
    }
}

// The entry list that a decoder makes of the payload, as far as it goes.
Bytes decode_as_far_as_possible(const Bytes& payload) {
    Bytes list;
    if (payload.size() < PAYLOAD_HEADER_BYTES)
        return list;
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    ZSTD_inBuffer input = {payload.data() + PAYLOAD_HEADER_BYTES, payload.size() - PAYLOAD_HEADER_BYTES, 0};
    Bytes buffer(DECODER_OUTPUT_BYTES);
    for (int calls = 0; calls < 10000 && list.size() < (size_t{64} << 20); ++calls) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        size_t result = ZSTD_decompressStream(decoder, &output, &input);
        list.insert(list.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(output.pos));
        if (ZSTD_isError(result) || (output.pos < buffer.size() && input.pos == input.size))
            break;
    }
    ZSTD_freeDCtx(decoder);
    return list;
}

// Whether the damage changed the main module itself, so that what runs is another
// application whose own end (a crash included) is not the launcher's.
bool main_module_altered(const Bytes& payload) {
    Bytes list = decode_as_far_as_possible(payload);
    size_t position = 0;
    while (position + 1 < list.size() && (list[position] != 0 || list[position + 1] != 0))
        position += 2;
    position += 2 + ENTRY_SIZE_BYTES;
    const Bytes& original = main_module_bytes();
    if (position + original.size() > list.size())
        return true;
    return !std::equal(original.begin(), original.end(), list.begin() + static_cast<ptrdiff_t>(position));
}

struct CaseResult {
    std::string outcome;  // the kind of end, for the counts
    std::string failure;  // empty when the end is one the launcher may have
};

std::string describe(const RunResult& result) {
    char status[16];
    snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(result.exit_status));
    return std::string("status ") + status + (result.timed_out ? " (timed out)" : "") +
           "\nstdout: " + result.standard_output.substr(0, 300) +
           "\nstderr: " + result.standard_error.substr(0, 300);
}

// Every file of the sandbox but those below the target directory, which the run may leave
// after a fatal end.
std::map<std::wstring, std::string> files_outside_target(const LauncherSandbox& sandbox, DWORD process_id) {
    std::map<std::wstring, std::string> files = list_tree(sandbox.scratch().path());
    std::wstring target_start = L"temp\\onefile_" + std::to_wstring(process_id) + L"_";
    for (auto file = files.begin(); file != files.end();) {
        if (file->first.rfind(target_start, 0) == 0)
            file = files.erase(file);
        else
            ++file;
    }
    return files;
}

// Runs the request; a launcher that has not ended within the case timeout is ended
// together with its child, which would otherwise keep the output pipes open. Gives the
// number of processes of the image that were running then (0 when it ended in time).
RunResult run_bounded(const RunRequest& bounded, const std::wstring& image, size_t* hung_processes,
                      DWORD* start_error) {
    RunRequest request = bounded;
    request.timeout_ms = 0;  // bound_run has waited; the driver only collects the output
    // Files, not pipes, apart from the sandbox whose files the case compares: Wine's
    // desktop process, which a run ended at a hang may leave, takes standard error along.
    ScratchDirectory outputs;
    request.stdout_file = outputs / L"stdout.txt";
    request.stderr_file = outputs / L"stderr.txt";
    RunningProgram running = start_program(request);  // which retries Wine's internal error
    *start_error = running.start_error;
    *hung_processes = 0;
    bool unkillable = false;
    if (running.started)
        *hung_processes = bound_run(running.process, image, bounded.timeout_ms, HUNG_EXIT_STATUS, &unkillable);
    if (unkillable) {
        RunResult wedged;
        wedged.started = wedged.timed_out = true;
        wedged.exit_status = HUNG_EXIT_STATUS;
        wedged.standard_error = "(the process could not be ended)";
        return wedged;  // its handles are left: reading its output would never end
    }
    RunResult result = finish_program(running, request);
    result.timed_out = *hung_processes > 0;
    result.standard_output = read_file(request.stdout_file);
    result.standard_error = read_file(request.stderr_file);
    return result;
}

CaseResult run_case(const DamageCase& damage) {
    LauncherSandbox sandbox;
    write_launcher_with_payload(sandbox.launcher(), damage.payload);
    std::wstring current = sandbox.scratch() / L"current";
    write_file(current + L"\\present.txt", "was here");
    std::map<std::wstring, std::string> before = list_tree(sandbox.scratch().path());
    RunRequest request = sandbox.request();
    request.current_directory = current;
    request.timeout_ms = CASE_TIMEOUT_MS;
    size_t hung_processes = 0;
    DWORD start_error = 0;
    RunResult result = run_bounded(request, sandbox.launcher(), &hung_processes, &start_error);
    std::map<std::wstring, bool> temp_names = sandbox.temp_entries();
    CaseResult outcome;
    if (!result.started)
        return {"not started", "the launcher did not start: error " + std::to_string(start_error)};
    // A parent that waits for its child does what it must; a child that hangs while
    // running an altered main module is that application's own doing.
    if (result.timed_out && hung_processes > 1 && main_module_altered(damage.payload))
        return {"altered application hung", ""};
    if (result.timed_out)
        return {"hang", "no end within the timeout; " + describe(result)};
    if (files_outside_target(sandbox, result.process_id) != before)
        return {"wrote outside", "files outside the target directory changed; " + describe(result)};
    std::string kind = launcher_message_kind(result.standard_output, result.standard_error);
    if (result.exit_status == 0) {
        outcome.outcome = "status 0";
        if (!temp_names.empty())
            outcome.failure = "status 0 but the target directory is left";
    } else if (result.exit_status == FATAL_STATUS && !kind.empty()) {
        outcome.outcome = "status 2 (" + kind + ")";
    } else if (result.exit_status == ABNORMAL_END_STATUS && result.standard_output.empty()) {
        outcome.outcome = "abnormal end";
    } else if (temp_names.empty() && main_module_altered(damage.payload)) {
        // The parent unpacked, ran the child and cleaned up: the status is the altered
        // application's own.
        outcome.outcome = "altered application's own end";
    } else {
        outcome.outcome = "undefined end";
        outcome.failure = "an end the launcher does not define; " + describe(result);
    }
    return outcome;
}

std::vector<DamageCase> all_cases(size_t random_cases) {
    std::mt19937 random(MUTATION_SEED);
    std::vector<std::pair<std::string, Bytes>> bases = {
        {"small level 3", payload_of(small_bundle(), 3, false)},
        {"small level 3 checked", payload_of(small_bundle(), 3, true)},
        {"large level 1", payload_of(large_bundle(), 1, false)},
    };
    std::vector<DamageCase> cases;
    for (const auto& [label, payload] : bases) {
        cases.push_back({label + " undamaged", payload});
        add_structured_cases(&cases, label, payload);
    }
    add_entry_list_cases(&cases);
    add_frame_header_cases(&cases, bases[0].second);
    add_skippable_cases(&cases, bases[0].second);
    add_garbage_cases(&cases, &random, 40);
    add_random_cases(&cases, &random, bases, random_cases);
    return cases;
}

std::vector<DamageCase> checksummed_cases(size_t random_cases) {
    std::mt19937 random(MUTATION_SEED + 1);
    std::vector<std::pair<std::string, Bytes>> bases = {
        {"small level 3 with checksum", checksummed_payload_of(small_bundle(), 3)},
        {"large level 1 with checksum", checksummed_payload_of(large_bundle(), 1)},
    };
    std::vector<DamageCase> cases;
    for (const auto& [label, payload] : bases) {
        cases.push_back({label + " undamaged", payload});
        add_structured_cases(&cases, label, payload);
    }
    add_random_cases(&cases, &random, bases, random_cases);
    return cases;
}

// ZORBLE_ROBUST_ONLY keeps the cases whose label holds its text, to look at one again.
void keep_only_chosen(std::vector<DamageCase>* cases) {
    wchar_t only[256];
    DWORD only_length = GetEnvironmentVariableW(L"ZORBLE_ROBUST_ONLY", only, 256);
    if (only_length == 0 || only_length >= 256)
        return;
    std::string wanted = narrow(only);
    cases->erase(std::remove_if(cases->begin(), cases->end(),
                                [&](const DamageCase& damage) { return damage.label.find(wanted) == std::string::npos; }),
                 cases->end());
}

// Runs every case on a few threads, reports up to 20 failures and prints the outcomes'
// counts under title; gives the counts and the number of failures.
std::map<std::string, size_t> run_and_count(const std::vector<DamageCase>& cases, const char* title,
                                            size_t* failures) {
    std::vector<CaseResult> results(cases.size());
    ULONGLONG started = GetTickCount64();
    run_on_threads(cases.size(), CASE_THREADS, [&](size_t index) { results[index] = run_case(cases[index]); });
    std::map<std::string, size_t> counts;
    *failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        ++counts[results[i].outcome];
        if (!results[i].failure.empty() && ++*failures <= 20)
            ADD_FAILURE() << cases[i].label << ": " << results[i].failure;
    }
    printf("%s: %zu cases run in %llu s\n", title, cases.size(),
           static_cast<unsigned long long>((GetTickCount64() - started) / 1000));
    for (const auto& [outcome, count] : counts)
        printf("  %s: %zu\n", outcome.c_str(), count);
    fflush(stdout);
    return counts;
}
}  // namespace

TEST(DamagedPayload, EveryRunEndsWithADefinedStatusAndWritesNothingOutside) {
    size_t random_cases = count_from_environment(L"ZORBLE_ROBUST_CASES", CI_RANDOM_CASES);
    std::vector<DamageCase> cases = all_cases(random_cases);
    keep_only_chosen(&cases);
    size_t failures = 0;
    std::map<std::string, size_t> counts = run_and_count(cases, "damaged payloads", &failures);
    EXPECT_EQ(0u, failures);
    // The undamaged payloads and the list of the terminator only pin both ends down: the
    // suite must see valid runs and rejected ones.
    EXPECT_GE(counts["status 0"], 3u);
    EXPECT_GE(counts["status 2 (decode)"], 1u);
    EXPECT_GE(counts["status 2 (header)"], 1u);
}

// With the content checksum no damage reaches the application: every damaged payload
// that decodes to other bytes ends with the decode message before the child starts.
TEST(DamagedPayload, ChecksummedPayloadsNeverRunAnAlteredApplication) {
    size_t random_cases = count_from_environment(L"ZORBLE_ROBUST_CHECKSUMMED_CASES", CI_CHECKSUMMED_RANDOM_CASES);
    std::vector<DamageCase> cases = checksummed_cases(random_cases);
    keep_only_chosen(&cases);
    size_t failures = 0;
    std::map<std::string, size_t> counts = run_and_count(cases, "damaged payloads with a checksum", &failures);
    EXPECT_EQ(0u, failures);
    EXPECT_EQ(0u, counts["altered application's own end"]);
    EXPECT_EQ(0u, counts["altered application hung"]);
    EXPECT_GE(counts["status 0"], 2u);
    EXPECT_GE(counts["status 2 (decode)"], random_cases / 2);
}

// A few cases whose end is known exactly, so the suite's classification is checked too.
TEST(DamagedPayload, KnownCasesEndAsDefined) {
    Bytes valid = payload_of(small_bundle(), 3, false);
    Bytes dictionary_frame = {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x88, 42};
    Bytes frame = frame_of(valid);
    dictionary_frame.insert(dictionary_frame.end(), frame.begin() + 6, frame.end());
    Bytes skipped;
    put_u32(&skipped, SKIPPABLE_MAGIC_FIRST);
    put_u32(&skipped, 0);
    skipped.insert(skipped.end(), frame.begin(), frame.end());
    std::vector<MemoryEntry> huge = small_bundle();
    struct Known { const char* label; Bytes payload; std::string outcome; };
    const Known known[] = {
        {"valid", valid, "status 0"},
        {"third header byte", Bytes{'Z', 'B', 'X'}, "status 2 (header)"},
        {"cut before the trailer", prefix(valid, valid.size() - PAYLOAD_TRAILER_BYTES - 1), "status 2 (decode)"},
        {"dictionary", payload_around_frame(dictionary_frame), "status 2 (decode)"},
        {"skippable frame first", payload_around_frame(skipped), "status 0"},
        {"size 2^64 - 1", compressed_list(list_with_size(huge, 1, ~uint64_t{0})), "status 2 (decode)"},
        {"name of 1,024 units",
         compressed_list(entry_list_bytes({entry(std::u16string(1024, u'n'), Bytes{'x'})})), "status 2 (decode)"},
    };
    for (const Known& item : known) {
        SCOPED_TRACE(item.label);
        CaseResult result = run_case({item.label, item.payload});
        EXPECT_EQ(item.outcome, result.outcome) << result.failure;
        EXPECT_EQ("", result.failure);
    }
}

namespace {
constexpr size_t SMALL_FRAME_BYTES = 64 * 1024;

// Where each frame of a payload of several frames begins and ends, counted from the
// payload's first byte.
std::vector<std::pair<size_t, size_t>> frame_spans(const Bytes& payload) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t start = PAYLOAD_HEADER_BYTES;
    while (payload.size() - start > PAYLOAD_TRAILER_BYTES) {
        size_t size = ZSTD_findFrameCompressedSize(payload.data() + start, payload.size() - start);
        if (ZSTD_isError(size))
            break;
        spans.push_back({start, start + size});
        start += size;
    }
    return spans;
}

// The payload's frames before end, with header and trailer around them.
Bytes cut_at_frame_end(const Bytes& payload, size_t end) {
    return payload_around_frame(
        Bytes(payload.begin() + PAYLOAD_HEADER_BYTES, payload.begin() + end));
}

std::vector<DamageCase> frame_damage_cases(const Bytes& payload) {
    std::vector<std::pair<size_t, size_t>> spans = frame_spans(payload);
    std::vector<DamageCase> cases;
    for (size_t k = 0; k < spans.size(); ++k) {
        auto [start, end] = spans[k];
        std::string at = " of frame " + std::to_string(k) + " of " + std::to_string(spans.size());
        Bytes checksum = payload;
        checksum[end - 1] ^= 0xFF;
        cases.push_back({"checksum" + at, checksum});
        Bytes middle = payload;
        middle[(start + end) / 2] ^= 0x5A;
        cases.push_back({"middle byte" + at, middle});
        Bytes content_size = payload;
        content_size[start + 5] ^= 0x01;  // the first byte of the content size field
        cases.push_back({"content size" + at, content_size});
        if (k + 1 < spans.size())
            cases.push_back(
                {"cut behind frame " + std::to_string(k), cut_at_frame_end(payload, end)});
    }
    return cases;
}
}  // namespace

// A payload of several frames, damaged in each frame in turn or cut at a frame boundary,
// ends with the decode message and status 2 before the application starts (undamaged, the
// application ends with 0); the frames decode on worker threads.
TEST(DamagedPayload, DamageInAnyFrameEndsWithTheDecodeMessageBeforeTheApplication) {
    FrameParameters parameters = payload_frame_parameters(3);
    parameters.checksum_flag = true;
    Bytes payload = payload_in_frames(entry_list_bytes(large_bundle()), parameters,
                                      SMALL_FRAME_BYTES);
    ASSERT_GE(frame_spans(payload).size(), 4u);
    EXPECT_EQ(payload.size() - PAYLOAD_TRAILER_BYTES, frame_spans(payload).back().second);
    CaseResult undamaged = run_case({"undamaged frames", payload});
    EXPECT_EQ("status 0", undamaged.outcome) << undamaged.failure;
    std::vector<DamageCase> cases = frame_damage_cases(payload);
    std::vector<CaseResult> results(cases.size());
    run_on_threads(cases.size(), CASE_THREADS,
                   [&](size_t index) { results[index] = run_case(cases[index]); });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ("status 2 (decode)", results[i].outcome) << results[i].failure;
        EXPECT_EQ("", results[i].failure);
    }
}

namespace {
Bytes bytes_of_file(const std::wstring& path) {
    std::string text = read_file(path);
    return Bytes(text.begin(), text.end());
}

void put_u64_at(Bytes* bytes, size_t offset, uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        (*bytes)[offset++] = static_cast<unsigned char>(value >> shift);
}
}  // namespace

// A descriptor whose range is not inside one section of the image is refused before a
// byte of it is read: the header message and status 2, never a fault.
TEST(DamagedDescriptor, RangeOutsideOneSectionEndsWithTheHeaderMessage) {
    Bytes stub = bytes_of_file(stub_path());
    size_t descriptor = plan_payload_section(stub).descriptor_offset;
    Bytes packed = pack_image(stub, payload_of(small_bundle(), 3, false));
    PeLayout layout = read_pe_layout(packed.data(), packed.size());
    ASSERT_GE(layout.sections.size(), 2u);
    const PeSection& payload_section = layout.sections.back();
    const PeSection& before = layout.sections[layout.sections.size() - 2];
    const uint64_t start = payload_section.virtual_address;
    const uint64_t length = payload_section.virtual_size;
    const uint64_t before_end = uint64_t{before.virtual_address} + before.virtual_size;
    struct Case { const char* what; uint64_t rva; uint64_t length; DWORD status; };
    const Case cases[] = {
        {"as packed", start, length, 0},
        {"RVA past the image", layout.image_size + 0x1000u, length, FATAL_STATUS},
        {"RVA far past the image", uint64_t{1} << 44, length, FATAL_STATUS},
        {"RVA + length wrapping", start, ~uint64_t{0} - start + 17, FATAL_STATUS},
        {"length past the image end", start, layout.image_size - start + 1, FATAL_STATUS},
        {"length 2^64 - 1", start, ~uint64_t{0}, FATAL_STATUS},
        {"one byte past the section", start, length + 1, FATAL_STATUS},
        {"a range across two sections", before_end - 8, start - before_end + 16, FATAL_STATUS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = packed;
        put_u64_at(&damaged, descriptor + PAYLOAD_DESCRIPTOR_RVA_OFFSET, c.rva);
        put_u64_at(&damaged, descriptor + PAYLOAD_DESCRIPTOR_LENGTH_OFFSET, c.length);
        LauncherSandbox sandbox;
        write_file(sandbox.launcher(), std::string(damaged.begin(), damaged.end()));
        RunResult result = sandbox.run();
        ASSERT_TRUE(result.started);
        EXPECT_EQ(c.status, result.exit_status) << describe(result);
        if (c.status == FATAL_STATUS) {
            EXPECT_EQ(std::string(HEADER_MESSAGE) + "\r\n", result.standard_output);
            EXPECT_EQ("", result.standard_error);
        }
        EXPECT_TRUE(sandbox.temp_entries().empty());
    }
}
