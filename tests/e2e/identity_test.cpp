// A packed executable's identity read back through the system's own APIs: version
// information, the icon's images, the manifest; and the executable still runs with every
// identity option. Packed by the Windows packer's own code (run_packer), as a user would.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <sstream>

#include "launcher_sandbox.h"
#include "pack/cli/commands.h"

namespace {
// Each test packs a fixture module with its own options through pack_with_options, runs the result
// in a sandbox and compares exit status, output and error stream with the constants here. The
// first test, before running the file, also opens it as data and reads it back with
// version_string, loaded_icon_size and resource_text, taking the stub's manifest as the basis for
// the expected one. Packing has to succeed first, because everything after it works on the file
// left at the sandbox's launcher path.
constexpr DWORD FIXED_STATUS = 0x00C0FFEE;
constexpr const char* FIXED_STDOUT = "the packed application speaks\r\n";
constexpr const char* FIXED_STDERR = "and writes to its error stream\r\n";
const int ICON_SIZES[] = {16, 32, 48, 256};

// Packs bin\fixtures\fixed_output_module.dll as the main module into the sandbox's
// launcher with options; gives the packer's line when it fails, else an empty text.
std::string pack_with_options(const LauncherSandbox& sandbox, const std::vector<std::string>& options) {
    std::wstring app = sandbox.scratch() / L"app";
    const std::wstring& launcher = sandbox.launcher();
    (void)CreateDirectoryW(launcher.substr(0, launcher.rfind(L'\\')).c_str(), nullptr);  // may exist
    write_file(app + L"\\main.dll", read_file(fixture_path(L"fixed_output_module.dll")));
    std::vector<std::string> arguments = {"pack", narrow(app), "--main", "main.dll", "-o",
                                          narrow(sandbox.launcher()), "--stub", narrow(stub_path()), "--quiet"};
    // The caller's options follow the fixed arguments, so a case lists only what differs from a
    // plain pack.
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::ostringstream out, err;
    // Success is the empty text, so callers assert equality with "" and a failure prints the
    // packer's own error line in the test log.
    return run_packer(arguments, out, err) == 0 ? std::string() : "packing failed: " + err.str();
}

// Looks a name up in the string table for language 0409 and code page 04B0, the pair the first
// test also checks in Translation. A missing name gives "(absent)", which keeps it apart from a
// value that is present but empty.
std::string version_string(const std::vector<unsigned char>& block, const std::string& name) {
    std::wstring query = L"\\StringFileInfo\\040904B0\\" + widen(name);
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        return "(absent)";
    // For "tool" the length is 5 and 4 units are kept. The length is unsigned, so without the test
    // for zero an empty result would wrap to a huge count.
    return narrow(std::wstring(value, length > 0 ? length - 1 : 0));  // the length counts the NUL
}

// Returns the bytes of resource number 1 of the given type without conversion, so manifests
// compare byte for byte. The text is a copy and stays valid after the module is freed.
std::string resource_text(HMODULE module, LPCWSTR type) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), type);
    if (found == nullptr)
        return "(absent)";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // Resource data need not end in a NUL, so the size is passed explicitly.
    return std::string(bytes, SizeofResource(module, found));
}

// The width and height of the colour bitmap of the icon that LoadImageW gives for size.
std::pair<LONG, LONG> loaded_icon_size(HMODULE module, int size) {
    // Loaded without LR_SHARED, so the icon belongs to this function and must be destroyed here.
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    if (icon == nullptr)
        return {0, 0};
    ICONINFO info = {};
    BITMAP bitmap = {};
    // GetIconInfo hands out new copies of both bitmaps, which the caller has to delete. If it
    // fails, the zeroed bitmap yields 0 by 0, which matches no expected size.
    if (GetIconInfo(icon, &info)) {
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    DestroyIcon(icon);
    return {bitmap.bmWidth, bitmap.bmHeight};
}
}  // namespace

TEST(PackedIdentity, SystemReadsBackVersionIconAndManifest) {
    LauncherSandbox sandbox;
    ASSERT_EQ("", pack_with_options(sandbox, {"--icon", narrow(fixture_path(L"sample.ico")), "--file-version", "1.2.3.4",
                                "--product-version", "5.6.7", "--version-string", "CompanyName=Zorble Makers",
                                "--version-string", "FileDescription=Ein Werkzeug f\xC3\xBCr alles",
                                "--version-string", "LegalCopyright=\xC2\xA9 2026", "--version-string",
                                "ProductName=Zorble Tool", "--version-string", "InternalName=tool",
                                "--version-string", "BuildHost=nowhere", "--execution-level", "highestAvailable"}));
    const std::wstring& exe = sandbox.launcher();

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_NE(0u, size);
    // The pointers that VerQueryValueW returns below lead into this buffer, so it must stay alive
    // and unresized while they are used.
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
    EXPECT_EQ(0x00010002u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00030004u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00050006u, fixed->dwProductVersionMS);
    // 5.6.7 has only three parts; the fourth counts as zero here, while the ProductVersion string
    // below stays "5.6.7".
    EXPECT_EQ(0x00070000u, fixed->dwProductVersionLS);
    WORD* translation = nullptr;
    UINT translation_length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &translation_length));
    // Four bytes are two WORDs, that is exactly one pair of language and code page.
    ASSERT_EQ(4u, translation_length);
    EXPECT_EQ(0x0409, translation[0]);
    EXPECT_EQ(0x04B0, translation[1]);
    struct Expected { std::string name; std::string value; };
    // OriginalFilename was not passed as an option and is expected to be the launcher's own file
    // name. Comments was not passed either and must be missing altogether.
    const Expected strings[] = {
        {"CompanyName", "Zorble Makers"}, {"FileDescription", "Ein Werkzeug f\xC3\xBCr alles"},
        {"FileVersion", "1.2.3.4"}, {"InternalName", "tool"}, {"LegalCopyright", "\xC2\xA9 2026"},
        {"OriginalFilename", narrow(exe.substr(exe.rfind(L'\\') + 1))}, {"ProductName", "Zorble Tool"},
        {"ProductVersion", "5.6.7"}, {"BuildHost", "nowhere"}, {"Comments", "(absent)"}};
    for (const Expected& expected : strings) {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(expected.value, version_string(block, expected.name));
    }

    // Index -1 with null arrays extracts nothing and returns the number of icons in the file.
    EXPECT_EQ(1u, ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0)) << "one icon group";
    HICON large = nullptr, small = nullptr;
    EXPECT_EQ(2u, ExtractIconExW(exe.c_str(), 0, &large, &small, 1)) << "its large and small icon";
    DestroyIcon(large);
    DestroyIcon(small);
    // Mapped as data, so resources can be read without running any of the executable's code.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, module);
    for (int icon_size : ICON_SIZES) {
        SCOPED_TRACE(icon_size);
        EXPECT_EQ(std::make_pair(LONG{icon_size}, LONG{icon_size}), loaded_icon_size(module, icon_size));
    }

    HMODULE stub = LoadLibraryExW(stub_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, stub);
    std::string manifest = resource_text(stub, RT_MANIFEST);
    const std::string invoker = "level=\"asInvoker\"";
    // Must hold before the replacement below: replace throws when given npos as its position.
    ASSERT_NE(std::string::npos, manifest.find(invoker));
    // Only the level differs from the stub's manifest, so the comparison fails if packing alters
    // any other byte of it.
    manifest.replace(manifest.find(invoker), invoker.size(), "level=\"highestAvailable\"");
    EXPECT_EQ(manifest, resource_text(module, RT_MANIFEST));
    FreeLibrary(stub);
    FreeLibrary(module);

    RunResult run = sandbox.run();
    EXPECT_EQ(FIXED_STATUS, run.exit_status);
    EXPECT_EQ(FIXED_STDOUT, run.standard_output);
    EXPECT_EQ(FIXED_STDERR, run.standard_error);
    EXPECT_TRUE(sandbox.temp_entries().empty());
}

TEST(PackedIdentity, EveryOptionStillRunsWithTheExactOutputAndStatus) {
    std::wstring manifest_file;
    const std::string own_manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
        "  <!-- the user's own, without the stub's elements -->\r\n"
        "</assembly>\r\n";
    struct Case { const char* label; std::vector<std::string> options; };
    // Declared outside the loop because the manifest file has to exist until the case that names
    // it has been packed.
    ScratchDirectory files;
    write_file(files / L"own.manifest", own_manifest);
    const Case cases[] = {
        {"console", {"--console"}},
        {"checksum", {"--checksum"}},
        {"own manifest", {"--manifest", narrow(files / L"own.manifest")}},
        {"everything", {"--console", "--checksum", "--icon", narrow(fixture_path(L"sample.ico")), "--file-version",
                        "3", "--version-string", "Comments=x", "--execution-level", "requireAdministrator"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new sandbox for each case keeps the temp check from seeing what an earlier case left
        // behind.
        LauncherSandbox sandbox;
        ASSERT_EQ("", pack_with_options(sandbox, c.options));
        RunResult run = sandbox.run();
        EXPECT_EQ(FIXED_STATUS, run.exit_status);
        EXPECT_EQ(FIXED_STDOUT, run.standard_output);
        EXPECT_EQ(FIXED_STDERR, run.standard_error);
        // Two arguments, one with a space inside; the expected status is now 2 in place of
        // FIXED_STATUS.
        run = sandbox.run({L"a", L"b c"});
        EXPECT_EQ(2u, run.exit_status);
        EXPECT_TRUE(sandbox.temp_entries().empty());
        // The label is a plain pointer; making one side a std::string compares the text and not
        // the addresses.
        if (c.label == std::string("own manifest")) {
            HMODULE module = LoadLibraryExW(sandbox.launcher().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
            ASSERT_NE(nullptr, module);
            // The user's file must arrive unchanged, line ends and comment included, with nothing
            // merged in from the stub's manifest.
            EXPECT_EQ(own_manifest, resource_text(module, RT_MANIFEST));
            FreeLibrary(module);
        }
    }
}
