// The checks of a packed executable: the entry walk with its name checks, the frames' end
// and the trailer; the descriptor read once from the image in front of the payload; the
// first entry's headers and export names against the launch flags.
#include "pack/image/payload_verifier.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "format/payload_descriptor_layout.h"
#include "format/payload_format.h"
#include "pack/bundle/payload_decoder.h"
#include "pack/files/byte_order.h"
#include "pack/files/entry_name_rules.h"
#include "pack/files/pack_error.h"
#include "pack/files/utf16.h"
#include "pack/image/descriptor_search.h"
#include "pack/image/main_module_kind.h"
#include "pack/image/target_dir_rules.h"

namespace {
// The headers of a module lie well inside its first bytes.
constexpr size_t MAIN_MODULE_PREFIX_BYTES = size_t{64} << 10;
// The export section is kept to find run_code in it; real ones are a few megabytes at
// most, and what lies past this counts as absent.
constexpr uint64_t EXPORT_SECTION_MAX_BYTES = uint64_t{64} << 20;
constexpr size_t DIGEST_PIECE_BYTES = size_t{1} << 16;

std::string damaged_entry(const std::u16string& name, const std::string& why) {
    return "the payload is damaged: the entry '" + printable_utf8(name) + "' can't be written: " +
           why;
}

// The packer never writes a name that Windows can't create below the target directory,
// nor two that would land on one file or on a file and a folder of one name; extract
// refuses them and the launcher fails on them, so a payload holding one is not sound.
struct CheckingVisitor : EntryListVisitor {
    EntryListVisitor& inner;
    EntryNameSet names;
    uint64_t entries = 0;
    uint64_t bytes = 0;
    explicit CheckingVisitor(EntryListVisitor& visitor) : inner(visitor) {}
    void begin_entry(const std::u16string& name, uint64_t size) override {
        if (std::optional<std::string> problem = find_entry_name_problem(name))
            throw PackError(damaged_entry(name, "its name has " + *problem));
        if (std::optional<NameClash> clash = names.add(name))
            throw PackError(damaged_entry(name, "it and the entry '" +
                                                    printable_utf8(clash->earlier) + "' clash: " +
                                                    clash->reason));
        ++entries;
        bytes += size;
        inner.begin_entry(name, size);
    }
    void entry_data(const unsigned char* data, size_t count) override {
        inner.entry_data(data, count);
    }
    void end_entry() override { inner.end_entry(); }
};

struct IgnoringVisitor : EntryListVisitor {
    void begin_entry(const std::u16string&, uint64_t) override {}
    void entry_data(const unsigned char*, size_t) override {}
    void end_entry() override {}
};

void check_trailer(const std::vector<unsigned char>& trailer, uint64_t payload_length) {
    if (trailer.size() != PAYLOAD_TRAILER_BYTES)
        throw PackError("the payload is damaged: " + std::to_string(trailer.size()) +
                        " bytes follow its frame instead of the " +
                        std::to_string(PAYLOAD_TRAILER_BYTES) + "-byte trailer");
    if (read_u32(trailer.data()) != 0 || read_u64(trailer.data() + 4) != payload_length - 8)
        throw PackError(
            "the payload is damaged: its trailer does not hold 0 and the payload's length less 8");
}

std::string hex_text(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// The spec room holds zeros past the NUL: the packer clears it before it writes a spec.
bool has_bytes_past_spec(const unsigned char* descriptor, size_t spec_units) {
    const unsigned char* spec = descriptor + PAYLOAD_DESCRIPTOR_SPEC_OFFSET;
    for (size_t at = 2 * (spec_units + 1); at < 2 * TARGET_SPEC_CAPACITY_UNITS; ++at)
        if (spec[at] != 0)
            return true;
    return false;
}

// A launcher built with launch settings reads them whatever its marker's form byte says,
// so settings behind a marker of the earlier form would run unseen. Such a stub's bytes
// behind its 32 are other data, so only what reads as settings a pack wrote (known flags,
// a spec with zeros behind its end) that choose something counts.
std::optional<std::string> find_hidden_settings(const std::vector<unsigned char>& stub,
                                                size_t offset) {
    if (stub.size() - offset < sizeof(PayloadDescriptor))
        return std::nullopt;
    const unsigned char* descriptor = stub.data() + offset;
    std::optional<LaunchSettings> settings = settings_from_descriptor(descriptor);
    if (!settings || !settings->chooses_anything() ||
        (settings->flags & ~LAUNCH_FLAGS_KNOWN) != 0 ||
        has_bytes_past_spec(descriptor, settings->target_spec.size()))
        return std::nullopt;
    return "the stub is damaged: its payload descriptor is marked as the form without "
           "launch settings, but settings stand where the launcher reads them";
}

// The combinations that choose_launch_settings never writes, and that the launcher
// would run wrongly: a cache per run, a fresh directory every run deletes for all.
std::optional<std::string> find_settings_problem(const unsigned char* descriptor,
                                                 const LaunchSettings& settings) {
    const std::string damaged = "the stub is damaged: its payload descriptor ";
    if ((settings.flags & ~LAUNCH_FLAGS_KNOWN) != 0)
        return damaged + "has the unknown launch flags " +
               hex_text(settings.flags & ~LAUNCH_FLAGS_KNOWN);
    if (has_bytes_past_spec(descriptor, settings.target_spec.size()))
        return damaged + "has bytes behind the end of its target-directory spec";
    if (!settings.target_spec.empty()) {
        if (auto problem = find_target_spec_problem(settings.target_spec))
            return "the stub is damaged: its target-directory spec '" +
                   printable_utf8(settings.target_spec) + "' is unfit: " + *problem;
    }
    bool per_run = has_per_run_token(effective_target_spec(settings));
    if (settings.cache_mode() && per_run)
        return damaged + "chooses cache mode with a spec that names a new directory per run";
    if (!settings.cache_mode() && !per_run)
        return damaged + "chooses fresh mode with a spec that names one directory for every run";
    if (!settings.cache_mode() && settings.payload_id != 0)
        return damaged + "has a payload id outside cache mode";
    return std::nullopt;
}

std::optional<std::string> find_payload_id_problem(uint64_t payload_id, uint64_t digest) {
    if (digest == payload_id)
        return std::nullopt;
    return "the stub is damaged: its payload id " + payload_id_text(payload_id) +
           " is not the payload's digest " + payload_id_text(digest);
}

// The problems to be seen in the bytes in front of the payload; settings as read when
// there is none, the payload id still to be checked in cache mode.
std::optional<std::string> find_descriptor_problem(const std::vector<unsigned char>& stub,
                                                   const PayloadLocation& location,
                                                   LaunchSettings& settings) {
    DescriptorSearch search = search_payload_descriptor(stub);
    if (search.outcome == DescriptorSearch::ABSENT || search.outcome == DescriptorSearch::CUT_SHORT)
        return "the stub is damaged: it has no payload descriptor";
    if (search.outcome == DescriptorSearch::REPEATED)
        return "the stub is damaged: it has more than one payload descriptor";
    // The launcher reads its payload through the descriptor alone, so a payload that
    // decodes is of no use behind a descriptor that leads elsewhere.
    const unsigned char* descriptor = stub.data() + search.offset;
    if (read_u64(descriptor + PAYLOAD_DESCRIPTOR_RVA_OFFSET) != location.rva ||
        read_u64(descriptor + PAYLOAD_DESCRIPTOR_LENGTH_OFFSET) != location.length)
        return "the stub is damaged: its payload descriptor does not name the payload section";
    if (!search.has_settings)
        return find_hidden_settings(stub, search.offset);
    std::optional<LaunchSettings> read = settings_from_descriptor(descriptor);
    if (!read)
        return "the stub is damaged: its target-directory spec has no end";
    if (auto problem = find_settings_problem(descriptor, *read))
        return problem;
    settings = *read;
    return std::nullopt;
}

struct FirstEntryEnd {};  // thrown to leave the walk once the first entry's pieces are read

// The first entry's headers and, once they tell where, its export section, as the data
// streams by: what the launcher's loader reads of the main module, without holding it.
// done once it holds them (or the entry ended); nothing is taken after that.
struct FirstEntryCapture : EntryListVisitor {
    bool begun = false;
    bool done = false;
    bool located = false;
    uint64_t position = 0;
    std::vector<unsigned char> prefix;
    std::optional<FileRange> exports;
    std::vector<unsigned char> export_bytes;

    void begin_entry(const std::u16string&, uint64_t) override { begun = true; }
    void entry_data(const unsigned char* data, size_t count) override {
        if (done)
            return;
        size_t room = MAIN_MODULE_PREFIX_BYTES - std::min(prefix.size(), MAIN_MODULE_PREFIX_BYTES);
        prefix.insert(prefix.end(), data, data + std::min(room, count));
        if (!located && prefix.size() == MAIN_MODULE_PREFIX_BYTES)
            locate_exports();
        capture(data, count);
        position += count;
        if (located && (!exports || position >= exports->offset + exports->size))
            done = true;
    }
    void end_entry() override { done = true; }

    // Reads the export section's place from the headers; what of it the prefix already
    // holds is copied, so that the section is one piece.
    void locate_exports() {
        located = true;
        exports = export_section_range(prefix.data(), prefix.size());
        if (!exports)
            return;
        exports->size = std::min(exports->size, EXPORT_SECTION_MAX_BYTES);
        for (uint64_t at = exports->offset; at < exports->offset + exports->size && at < position;
             ++at)
            export_bytes.push_back(prefix[static_cast<size_t>(at)]);
    }
    void capture(const unsigned char* data, size_t count) {
        if (!exports)
            return;
        uint64_t from = std::max(position, exports->offset + export_bytes.size());
        uint64_t to = std::min(position + count, exports->offset + exports->size);
        if (from != exports->offset + export_bytes.size())
            return;  // the section starts further on
        if (from < to)
            export_bytes.insert(export_bytes.end(), data + (from - position), data + (to - position));
    }
    std::vector<ModulePiece> pieces() {
        if (!located)
            locate_exports();
        std::vector<ModulePiece> found = {{0, prefix}};
        if (exports)
            found.push_back({exports->offset, export_bytes});
        return found;
    }
};

// The capture alone, leaving the walk as soon as it is done.
struct FirstEntryOnly : EntryListVisitor {
    FirstEntryCapture& capture;
    explicit FirstEntryOnly(FirstEntryCapture& first) : capture(first) {}
    void begin_entry(const std::u16string& name, uint64_t size) override {
        capture.begin_entry(name, size);
    }
    void entry_data(const unsigned char* data, size_t count) override {
        capture.entry_data(data, count);
        if (capture.done)
            throw FirstEntryEnd{};
    }
    void end_entry() override {
        capture.end_entry();
        throw FirstEntryEnd{};
    }
};

// The capture beside the command's own visitor, in one walk.
struct CapturingVisitor : EntryListVisitor {
    FirstEntryCapture& capture;
    EntryListVisitor& inner;
    CapturingVisitor(FirstEntryCapture& first, EntryListVisitor& visitor)
        : capture(first), inner(visitor) {}
    void begin_entry(const std::u16string& name, uint64_t size) override {
        if (!capture.begun)
            capture.begin_entry(name, size);
        inner.begin_entry(name, size);
    }
    void entry_data(const unsigned char* data, size_t count) override {
        capture.entry_data(data, count);
        inner.entry_data(data, count);
    }
    void end_entry() override {
        if (!capture.done)
            capture.end_entry();
        inner.end_entry();
    }
};

// How the launcher with launch_flags runs the module whose pieces capture holds.
MainModuleVerdict judge_captured_module(FirstEntryCapture& capture, uint32_t launch_flags) {
    MainModuleVerdict verdict;
    if (!capture.begun) {
        verdict.damage = "the payload is damaged: its entry list is empty";
        return verdict;
    }
    try {
        MainModuleFacts facts = read_main_module_facts(capture.pieces(), "the first entry");
        bool program_mode = (launch_flags & LAUNCH_FLAG_PROGRAM_MODE) != 0;
        if (program_mode && facts.kind != MainModuleKind::program)
            verdict.damage = "the executable starts its main module as a program, but the first "
                             "entry is a DLL";
        else if (!program_mode && facts.kind == MainModuleKind::program)
            verdict.damage = "the executable loads its main module as a DLL, but the first entry "
                             "is a program";
        else
            verdict.mode = main_module_mode_text(facts);
    } catch (const PackError& error) {
        verdict.damage = error.what();
    }
    return verdict;
}
}  // namespace

PayloadSoundness walk_checked_payload(std::ifstream& file, const PayloadLocation& location,
                                      EntryListVisitor& visitor) {
    return walk_checked_payload(file_range_source(file, location), location, visitor);
}

PayloadSoundness walk_checked_payload(const ByteSource& source, const PayloadLocation& location,
                                      EntryListVisitor& visitor) {
    PayloadDecoder decoder(source, location.length);
    CheckingVisitor checking(visitor);
    read_entry_list(decoder, checking);
    if (checking.entries == 0)
        throw PackError("the payload is damaged: its entry list is empty");
    check_trailer(decoder.finish_frame(), location.length);
    // The packer gives every frame a checksum or none; one without among checked ones
    // would let its damage pass for verified.
    uint64_t frames = decoder.frames();
    uint64_t checksummed = decoder.checksummed_frames();
    if (checksummed != 0 && checksummed != frames)
        throw PackError("the payload is damaged: " + std::to_string(checksummed) + " of its " +
                        std::to_string(frames) + " frames carry a content checksum, the others none");
    return PayloadSoundness{checking.entries,
                            checking.bytes,
                            frames > 0 && checksummed == frames,
                            frames,
                            decoder.first_frame_fixed_form(),
                            LaunchSettings{},
                            std::string()};
}

DescriptorVerdict judge_payload_descriptor(const std::vector<unsigned char>& front,
                                           const PayloadLocation& location) {
    DescriptorVerdict verdict;
    verdict.damage = find_descriptor_problem(front, location, verdict.settings);
    return verdict;
}

MainModuleVerdict judge_main_module(std::ifstream& file, const PayloadLocation& location,
                                    uint32_t launch_flags) {
    FirstEntryCapture capture;
    FirstEntryOnly first_only(capture);
    try {
        PayloadDecoder decoder(file_range_source(file, location), location.length);
        read_entry_list(decoder, first_only);
    } catch (const FirstEntryEnd&) {
    } catch (const PackError& error) {
        MainModuleVerdict verdict;
        verdict.damage = error.what();
        return verdict;
    }
    return judge_captured_module(capture, launch_flags);
}

PayloadJudgement judge_packed_payload(std::ifstream& file, const PayloadLocation& location,
                                      DescriptorVerdict descriptor, EntryListVisitor& visitor) {
    // Only a descriptor found sound in cache mode has an id to check.
    std::optional<PayloadDigest> digest;
    if (!descriptor.damage && descriptor.settings.cache_mode())
        digest.emplace();
    ByteSource range = file_range_source(file, location);
    ByteSource source = [&](unsigned char* destination, size_t count) {
        size_t got = range(destination, count);
        if (digest)
            digest->add(destination, got);
        return got;
    };
    FirstEntryCapture capture;
    CapturingVisitor capturing(capture, visitor);
    PayloadJudgement judgement;
    try {
        judgement.sound = walk_checked_payload(source, location, capturing);
    } catch (...) {
        judgement.walk_failure = std::current_exception();
    }
    if (digest) {
        // A walk that stopped early left bytes of the payload unread.
        std::vector<unsigned char> piece(DIGEST_PIECE_BYTES);
        while (source(piece.data(), piece.size()) > 0) {
        }
        if (auto problem = find_payload_id_problem(descriptor.settings.payload_id, digest->value())) {
            descriptor.damage = problem;
            descriptor.settings = LaunchSettings{};  // none, as for any damaged descriptor
        }
    }
    judgement.descriptor = descriptor;
    // A walk that failed before the first entry's pieces were all there says nothing of
    // them: the module is decoded again as far as it needs, as on its own.
    judgement.main_module = capture.done || !judgement.walk_failure
                                ? judge_captured_module(capture, descriptor.settings.flags)
                                : judge_main_module(file, location, descriptor.settings.flags);
    return judgement;
}

std::optional<std::string> find_unpacked_size_problem(const LaunchSettings& settings,
                                                      uint64_t entry_bytes) {
    if (settings.unpacked_bytes == 0)
        return std::nullopt;
    uint64_t expected = uint64_t{unpacked_kib_field(entry_bytes)} * 1024;
    if (settings.unpacked_bytes == expected)
        return std::nullopt;
    return "the stub is damaged: its unpacked size of " +
           std::to_string(settings.unpacked_bytes / 1024) + " KiB is not the entry list's " +
           std::to_string(expected / 1024) + " KiB";
}

PayloadSoundness verify_payload(std::ifstream& file, const PayloadLocation& location,
                                const DescriptorVerdict& descriptor) {
    IgnoringVisitor ignoring;
    PayloadJudgement judgement = judge_packed_payload(file, location, descriptor, ignoring);
    if (judgement.walk_failure)
        std::rethrow_exception(judgement.walk_failure);
    PayloadSoundness sound = judgement.sound;
    DescriptorVerdict& judged = judgement.descriptor;
    if (!judged.damage)
        judged.damage = find_unpacked_size_problem(judged.settings, sound.bytes);
    if (judged.damage)
        throw PackError(*judged.damage);
    if (judgement.main_module.damage)
        throw PackError(*judgement.main_module.damage);
    sound.settings = judged.settings;
    sound.main_module_mode = judgement.main_module.mode;
    return sound;
}
