// The launcher stub's image settings, read back from the built file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "file_tree.h"
#include "test_driver.h"

namespace {
std::wstring stub_path() {
    return test_program_directory() + L"zorble-launcher.exe";
}

struct Image {
    std::string bytes;
    const IMAGE_NT_HEADERS64* headers = nullptr;

    template <typename T>
    const T* at(size_t offset) const {
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
    size_t offset_of_rva(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
        for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress &&
                rva < section->VirtualAddress + std::max(section->Misc.VirtualSize,
                                                         section->SizeOfRawData))
                return rva - section->VirtualAddress + section->PointerToRawData;
        }
        return 0;
    }
};

Image load_image(const std::wstring& path) {
    Image image;
    image.bytes = read_file(path);
    const IMAGE_DOS_HEADER* dos = image.at<IMAGE_DOS_HEADER>(0);
    image.headers = image.at<IMAGE_NT_HEADERS64>(static_cast<size_t>(dos->e_lfanew));
    return image;
}

std::set<std::string> imported_dlls(const Image& image) {
    std::set<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory =
        image.headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR* entry =
        image.at<IMAGE_IMPORT_DESCRIPTOR>(image.offset_of_rva(directory.VirtualAddress));
    for (; entry->Name != 0; ++entry)
        names.insert(image.at<char>(image.offset_of_rva(entry->Name)));
    return names;
}

// The manifest, found by type, id and language as the loader finds it.
std::string manifest_text(const std::wstring& path) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE |
                                                               LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return {};
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
                                     MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    std::string text;
    if (resource != nullptr) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
        text.assign(data, SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return text;
}
}  // namespace

TEST(LauncherImage, HasTheHeaderSettingsOfAGuiProgram) {
    Image image = load_image(stub_path());
    ASSERT_FALSE(image.bytes.empty());
    const IMAGE_OPTIONAL_HEADER64& optional = image.headers->OptionalHeader;
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR64_MAGIC, optional.Magic);
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, image.headers->FileHeader.Machine);
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, optional.Subsystem);
    EXPECT_EQ(6, optional.MajorSubsystemVersion);
    EXPECT_EQ(0, optional.MinorSubsystemVersion);
    EXPECT_EQ(0x968000u, optional.SizeOfStackReserve);
    EXPECT_EQ(0x1000u, optional.SizeOfStackCommit);
    EXPECT_TRUE(image.headers->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
    const WORD wanted = IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA |
                        IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT |
                        IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE;
    EXPECT_EQ(wanted, optional.DllCharacteristics & wanted);
}

// shell32.dll is loaded from System32 only when a parent needs it, so a nested instance's
// start pays for nothing beyond the kernel and the system's run-time library.
TEST(LauncherImage, ImportsOnlyTheKernelAndTheSystemRuntime) {
    std::set<std::string> names;
    for (std::string name : imported_dlls(load_image(stub_path()))) {
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        names.insert(name);
    }
    EXPECT_EQ((std::set<std::string>{"kernel32.dll", "msvcrt.dll"}), names);
}

TEST(LauncherImage, CarriesTheManifestWithEveryElement) {
    std::string manifest = manifest_text(stub_path());
    ASSERT_FALSE(manifest.empty());
    const char* expected[] = {
        "<assemblyIdentity type=\"win32\" name=\"Zorble.Onefile.Launcher\" version=\"1.0.0.0\"/>",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
        ">true</longPathAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
    };
    for (const char* element : expected) {
        SCOPED_TRACE(element);
        EXPECT_NE(std::string::npos, manifest.find(element));
    }
}
