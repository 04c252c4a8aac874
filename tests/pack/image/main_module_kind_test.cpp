// The main module's kind read from its headers and export names: the two modes, their
// text in list and verify, and images cut at every length refused, never read past.
#include "pack/image/main_module_kind.h"

#include <gtest/gtest.h>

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
