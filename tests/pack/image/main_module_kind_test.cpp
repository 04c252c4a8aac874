// The main module's kind read from its headers and export names: the two modes, their
// text in list and verify, and images cut at every length refused, never read past.
#include "pack/image/main_module_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"
#include "pack/image/pe_image.h"
#include "tests/pack/support/synthetic_pe.h"

TEST(ReadMainModuleFacts, TellsTheDllFromThePrograms) {
    SyntheticModuleOptions dll;
    dll.dll = true;
    dll.run_code = true;
    SyntheticModuleOptions console;
    SyntheticModuleOptions windowed;
    windowed.subsystem = SUBSYSTEM_WINDOWS_GUI;
    struct Case {
        SyntheticModuleOptions options;
        MainModuleKind kind;
        const char* text;
    };
    const Case cases[] = {{dll, MainModuleKind::run_code_dll, "DLL (run_code)"},
                          {console, MainModuleKind::program, "program (console)"},
                          {windowed, MainModuleKind::program, "program (windowed)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<unsigned char> image = build_synthetic_module(c.options);
        MainModuleFacts facts = read_main_module_facts(image.data(), image.size(), "the module");
        EXPECT_EQ(c.kind, facts.kind);
        EXPECT_EQ(c.text, main_module_mode_text(facts));
    }
}

// Each prefix is copied into a buffer of exactly its size, so a read past it would be a
// read past the heap block (and a sanitizer build reports it).
TEST(ReadMainModuleFacts, RefusesADllCutAtAnyLength) {
    SyntheticModuleOptions dll;
    dll.dll = true;
    dll.run_code = true;
    std::vector<unsigned char> image = build_synthetic_module(dll);
    // The export directory and the name run_code lie at the start of the last section's
    // data, 0x800 in the synthetic image, 57 bytes: only cuts behind them are whole DLLs.
    constexpr size_t EXPORTS_END = 0x800 + 57;
    size_t accepted = 0;
    for (size_t length = 0; length < image.size(); ++length) {
        std::vector<unsigned char> cut(image.begin(),
                                       image.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            (void)read_main_module_facts(cut.data(), cut.size(), "the module");
            EXPECT_GE(length, EXPORTS_END);
            ++accepted;
        } catch (const PackError& error) {
            EXPECT_EQ(0u, std::string(error.what()).rfind("the module is ", 0)) << error.what();
        }
    }
    EXPECT_EQ(image.size() - EXPORTS_END, accepted);
}

namespace {
// The synthetic run_code DLL with its last section grown to hold an export directory of
// the given names, in that order, as the name table the loader searches.
std::vector<unsigned char> dll_with_export_names(const std::vector<std::string>& names) {
    SyntheticModuleOptions options;
    options.dll = true;
    options.run_code = true;
    std::vector<unsigned char> image = build_synthetic_module(options);
    uint32_t pe = read_u32(&image[0x3C]);
    const unsigned char* coff = &image[pe + 4];
    size_t last_section = pe + 24 + read_u16(coff + 16) + (read_u16(coff + 2) - 1u) * 40u;
    uint32_t rva = read_u32(&image[last_section + 12]);
    uint32_t raw = read_u32(&image[last_section + 20]);
    constexpr uint32_t TABLE_AT = 64;
    uint32_t strings_at = TABLE_AT + 4 * static_cast<uint32_t>(names.size());
    std::vector<unsigned char> section(strings_at, 0);
    write_u32(&section[24], static_cast<uint32_t>(names.size()));
    write_u32(&section[32], rva + TABLE_AT);
    for (size_t i = 0; i < names.size(); ++i) {
        write_u32(&section[TABLE_AT + 4 * i], rva + static_cast<uint32_t>(section.size()));
        section.insert(section.end(), names[i].begin(), names[i].end());
        section.push_back(0);
    }
    image.resize(raw);
    image.insert(image.end(), section.begin(), section.end());
    write_u32(&image[last_section + 8], static_cast<uint32_t>(section.size()));   // virtual size
    write_u32(&image[last_section + 16], static_cast<uint32_t>(section.size()));  // raw size
    return image;
}

std::vector<std::string> numbered_names(char first, size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back(first + std::to_string(1000000 + i));
    return names;
}
}  // namespace

// The loader finds an export by binary search in the sorted name table, and so does the
// packer: run_code among a million sorted names is found, a table that is not sorted hides
// it from both, and a near miss is none.
TEST(ReadMainModuleFacts, FindsRunCodeInTheSortedNameTableAsTheLoaderDoes) {
    constexpr size_t HALF = 500000;
    std::vector<std::string> below = numbered_names('a', HALF);
    std::vector<std::string> above = numbered_names('z', HALF);
    auto table = [&](const std::string& middle) {
        std::vector<std::string> names = below;
        names.push_back(middle);
        names.insert(names.end(), above.begin(), above.end());
        return names;
    };
    std::vector<std::string> unsorted = above;
    unsorted.push_back("run_code");
    struct Case { const char* label; std::vector<std::string> names; bool found; };
    const Case cases[] = {{"sorted, run_code in the middle", table("run_code"), true},
                          {"sorted, run_cod without its e", table("run_cod"), false},
                          {"sorted, run_codex", table("run_codex"), false},
                          {"unsorted, run_code last behind z names", unsorted, false},
                          {"run_code alone", {"run_code"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<unsigned char> image = dll_with_export_names(c.names);
        if (c.found) {
            EXPECT_EQ(MainModuleKind::run_code_dll,
                      read_main_module_facts(image.data(), image.size(), "the module").kind);
        } else {
            EXPECT_THROW((void)read_main_module_facts(image.data(), image.size(), "the module"),
                         PackError);
        }
    }
}
