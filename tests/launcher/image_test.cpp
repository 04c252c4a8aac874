// The launcher stub's image settings, read back from the built file; the manifest is
// parsed by the system's XML reader and checked element by element under its parent.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlwapi.h>
#include <xmllite.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file_tree.h"
#include "test_driver.h"

namespace {
std::wstring stub_path() {
    return test_program_directory() + L"zorble-launcher.exe";
}

// A file's raw bytes with a view of its headers. headers points into bytes, so a copy of an Image
// would still point into the buffer of the one it was copied from; bytes must not be changed once
// headers is set.
struct Image {
    std::string bytes;
    const IMAGE_NT_HEADERS64* headers = nullptr;

    // Views the bytes at a file offset as a T without a range check: the caller passes an offset
    // that lies within the file. The pointer lives as long as bytes does.
    template <typename T>
    const T* at(size_t offset) const {
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
    // Turns an address relative to the loaded image into an offset in the file, since the bytes
    // are as on disk and not mapped. With a section at address 0x2000 whose data starts at 0x600
    // in the file, rva 0x2010 gives 0x10 + 0x600 = 0x610.
    size_t offset_of_rva(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
        for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
            // The two sizes can differ, because raw data is padded to the file alignment and a
            // section can be larger in memory than on disk; the larger one bounds the section.
            if (rva >= section->VirtualAddress &&
                rva < section->VirtualAddress + std::max(section->Misc.VirtualSize,
                                                         section->SizeOfRawData))
                return rva - section->VirtualAddress + section->PointerToRawData;
        }
        return 0;
    }
};

// The DOS header at offset 0 comes first because its e_lfanew tells where the NT headers are.
Image load_image(const std::wstring& path) {
    Image image;
    image.bytes = read_file(path);
    const IMAGE_DOS_HEADER* dos = image.at<IMAGE_DOS_HEADER>(0);
    image.headers = image.at<IMAGE_NT_HEADERS64>(static_cast<size_t>(dos->e_lfanew));
    return image;
}

// Reads the import table from the file itself, so it sees the DLLs the image names and not those
// that happen to be loaded. Both the table and each DLL name are given as rvas and go through
// offset_of_rva.
std::set<std::string> imported_dlls(const Image& image) {
    std::set<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory =
        image.headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR* entry =
        image.at<IMAGE_IMPORT_DESCRIPTOR>(image.offset_of_rva(directory.VirtualAddress));
    // The table has no count: a descriptor whose Name is 0 ends it.
    for (; entry->Name != 0; ++entry)
        names.insert(image.at<char>(image.offset_of_rva(entry->Name)));
    return names;
}

// The manifest, found by type, id and language as the loader finds it.
std::string manifest_text(const std::wstring& path) {
    // Mapped as data, the stub runs no code and none of its imports are loaded, while the resource
    // functions still work on the handle.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE |
                                                               LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return {};
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
                                     MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    std::string text;
    if (resource != nullptr) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
        // The resource has no terminating null, so its length comes from SizeofResource. The copy
        // must be made before FreeLibrary, which unmaps the memory data points to.
        text.assign(data, SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return text;
}

constexpr wchar_t ASSEMBLY_V1[] = L"urn:schemas-microsoft-com:asm.v1";
constexpr wchar_t ASSEMBLY_V3[] = L"urn:schemas-microsoft-com:asm.v3";
constexpr wchar_t COMPATIBILITY_V1[] = L"urn:schemas-microsoft-com:compatibility.v1";
constexpr wchar_t
    WINDOWS_SETTINGS_2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
// The reader reports xmlns declarations as attributes in this namespace; read_attributes uses it
// to leave them out, so expected attribute lists needn't mention them.
constexpr wchar_t XMLNS_NAMESPACE[] = L"http://www.w3.org/2000/xmlns/";

using Attributes = std::map<std::wstring, std::wstring>;

// One element as the loader sees it: its namespace, local name, the attributes other than
// namespace declarations, the text directly inside it, and its child elements.
struct XmlElement {
    std::wstring space;
    std::wstring name;
    Attributes attributes;
    std::wstring text;
    // Owned through pointers, so an element keeps its address while siblings are added and when
    // the root is moved out of parse_xml. The raw pointers from children_named and element_at stay
    // valid as long as the root lives.
    std::vector<std::unique_ptr<XmlElement>> children;
};

// Lets a unique_ptr hold a COM object, so that each early return in parse_xml gives up its
// reference.
struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};

// Expects the reader to stand on an element. Attributes are keyed by local name alone, without
// their namespace.
Attributes read_attributes(IXmlReader* reader) {
    Attributes attributes;
    HRESULT at = reader->MoveToFirstAttribute();
    // With no attribute, or none left, the reader answers S_FALSE, which SUCCEEDED would accept;
    // only a comparison with S_OK ends the loop.
    for (; at == S_OK; at = reader->MoveToNextAttribute()) {
        const wchar_t* space = nullptr;
        const wchar_t* name = nullptr;
        const wchar_t* value = nullptr;
        // The reader owns these strings and may reuse them once it moves, so they are copied into
        // the map before the next attribute.
        reader->GetNamespaceUri(&space, nullptr);
        reader->GetLocalName(&name, nullptr);
        reader->GetValue(&value, nullptr);
        if (std::wstring(space) != XMLNS_NAMESPACE)
            attributes[name] = value;
    }
    // Puts the reader back on the element that owns the attributes.
    reader->MoveToElement();
    return attributes;
}

// The document's root element, read with xmllite.dll (loaded by name: MinGW ships no
// import library for it); nullptr when the text is not well-formed XML.
std::unique_ptr<XmlElement> parse_xml(const std::string& text) {
    using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
    // The step through void* keeps the compiler from warning about a cast between unrelated
    // function types.
    auto create = reinterpret_cast<CreateReader>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"xmllite.dll"), "CreateXmlReader")));
    IXmlReader* raw_reader = nullptr;
    // A missing function or a reader that can't be created gives nullptr too, just as malformed
    // text does.
    if (create == nullptr ||
        FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&raw_reader), nullptr)))
        return nullptr;
    std::unique_ptr<IXmlReader, ComRelease> reader(raw_reader);
    std::unique_ptr<IStream, ComRelease> input(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size())));
    if (input == nullptr || FAILED(reader->SetInput(input.get())))
        return nullptr;
    // A nameless element above the root: the root is added to it like any other child, and open
    // has a last element even before the first tag.
    XmlElement document;
    // The path from document down to the innermost element still open; its last entry receives new
    // children and text. For <a><b/>t</a>, a is pushed, b is added to a without being pushed, t
    // goes to a, and the end tag pops a.
    std::vector<XmlElement*> open = {&document};
    XmlNodeType type = XmlNodeType_None;
    HRESULT read = S_OK;
    // Read gives S_FALSE at the end of the text and a failure code on malformed XML, so the loop
    // ends on both and the check after it tells them apart.
    while ((read = reader->Read(&type)) == S_OK) {
        if (type == XmlNodeType_Element) {
            auto element = std::make_unique<XmlElement>();
            const wchar_t* space = nullptr;
            const wchar_t* name = nullptr;
            reader->GetNamespaceUri(&space, nullptr);
            reader->GetLocalName(&name, nullptr);
            element->space = space;
            element->name = name;
            bool empty = reader->IsEmptyElement() != FALSE;  // asked before the attributes
            element->attributes = read_attributes(reader.get());
            // Taken before the move, which leaves element null.
            XmlElement* added = element.get();
            open.back()->children.push_back(std::move(element));
            // An element written as <b/> gets no EndElement node; if it were pushed, nothing would
            // pop it and its later siblings would become its children.
            if (!empty)
                open.push_back(added);
        } else if (type == XmlNodeType_EndElement) {
            open.pop_back();
        } else if (type == XmlNodeType_Text) {
            const wchar_t* value = nullptr;
            reader->GetValue(&value, nullptr);
            // Appended, because a comment or child element can split the text into several nodes.
            // Whitespace between elements has a node type of its own and is left out.
            open.back()->text += value;
        }
    }
    // Empty input and a failed read both end here.
    if (FAILED(read) || document.children.size() != 1)
        return nullptr;
    return std::move(document.children.front());
}

// The children of parent with this namespace and name.
std::vector<const XmlElement*> children_named(const XmlElement& parent, const wchar_t* space,
                                              const wchar_t* name) {
    // Looks at direct children only, so an element at the wrong depth isn't found. An empty result
    // is no failure by itself; element_at makes it one.
    std::vector<const XmlElement*> found;
    for (const auto& child : parent.children)
        if (child->space == space && child->name == name)
            found.push_back(child.get());
    return found;
}

struct Step {
    const wchar_t* space;
    const wchar_t* name;
};

// The element reached from parent through the one child of each step's namespace and name;
// nullptr, and a test failure, where a step finds none or more than one.
const XmlElement* element_at(const XmlElement* parent, std::initializer_list<Step> path) {
    for (const Step& step : path) {
        // After a failed step the rest of the path is given up without a second failure message.
        if (parent == nullptr)
            return nullptr;
        std::vector<const XmlElement*> found = children_named(*parent, step.space, step.name);
        // EXPECT rather than ASSERT, since a fatal assertion can be used only in a function that
        // returns void.
        EXPECT_EQ(1u, found.size()) << narrow(step.name) << " under " << narrow(parent->name);
        parent = found.size() == 1 ? found.front() : nullptr;
    }
    return parent;
}

// The whole map is compared, so an extra attribute fails as well as a missing or different one.
// The fatal assertion leaves only this helper; the calling test goes on to its next element.
void expect_attributes(const XmlElement* element, const Attributes& expected) {
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(expected, element->attributes) << narrow(element->name);
}
}  // namespace

TEST(LauncherImage, HasTheHeaderSettingsOfAGuiProgram) {
    Image image = load_image(stub_path());
    ASSERT_FALSE(image.bytes.empty());
    const IMAGE_OPTIONAL_HEADER64& optional = image.headers->OptionalHeader;
    // Image views the headers with the 64-bit layout, so the optional header fields checked below
    // mean what they say only with this magic.
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR64_MAGIC, optional.Magic);
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, image.headers->FileHeader.Machine);
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, optional.Subsystem);
    EXPECT_EQ(6, optional.MajorSubsystemVersion);
    EXPECT_EQ(0, optional.MinorSubsystemVersion);
    // 0x968000 bytes are 2408 pages of 4 KB, 9632 KB in all, reserved for the main thread's stack;
    // a single page is committed at the start.
    EXPECT_EQ(0x968000u, optional.SizeOfStackReserve);
    EXPECT_EQ(0x1000u, optional.SizeOfStackCommit);
    EXPECT_TRUE(image.headers->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
    const WORD wanted = IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA |
                        IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT |
                        IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE;
    // Masked, so that all four wanted bits must be set while other bits are free to vary.
    EXPECT_EQ(wanted, optional.DllCharacteristics & wanted);
}

// shell32.dll is loaded from System32 only when a parent needs it, so a nested instance's
// start pays for nothing beyond the kernel and the system's run-time library.
TEST(LauncherImage, ImportsOnlyTheKernelAndTheSystemRuntime) {
    std::set<std::string> names;
    // Taken by value because the elements of a set are const and the name is changed in place.
    // Windows ignores the case of DLL names, so the comparison is made in lower case.
    for (std::string name : imported_dlls(load_image(stub_path()))) {
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        names.insert(name);
    }
    EXPECT_EQ((std::set<std::string>{"kernel32.dll", "msvcrt.dll"}), names);
}

// Namespaces decide what the loader reads: an element in the wrong one is ignored.
TEST(LauncherImage, CarriesTheManifestWithEveryElementUnderItsParent) {
    std::unique_ptr<XmlElement> root = parse_xml(manifest_text(stub_path()));
    ASSERT_NE(nullptr, root) << "no well-formed manifest";
    EXPECT_EQ(ASSEMBLY_V1, root->space);
    EXPECT_EQ(L"assembly", root->name);
    EXPECT_EQ((Attributes{{L"manifestVersion", L"1.0"}}), root->attributes);
    // The five are assemblyIdentity, compatibility, application, dependency and trustInfo, each
    // looked up below; the count makes an unexpected sixth fail.
    EXPECT_EQ(5u, root->children.size());
    expect_attributes(
        element_at(root.get(), {{ASSEMBLY_V1, L"assemblyIdentity"}}),
        {{L"type", L"win32"}, {L"name", L"Zorble.Onefile.Launcher"}, {L"version", L"1.0.0.0"}});

    const XmlElement* compatibility = element_at(
        root.get(), {{COMPATIBILITY_V1, L"compatibility"}, {COMPATIBILITY_V1, L"application"}});
    ASSERT_NE(nullptr, compatibility);
    std::set<std::wstring> supported;
    // at throws when an element has no Id, which fails the test.
    for (const XmlElement* os : children_named(*compatibility, COMPATIBILITY_V1, L"supportedOS"))
        supported.insert(os->attributes.at(L"Id"));
    const std::set<std::wstring> expected_systems = {
        L"{e2011457-1546-43c5-a5fe-008deee3d3f0}", L"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        L"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", L"{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};
    EXPECT_EQ(expected_systems, supported);
    // The set would hide an Id listed twice, and children_named passes over other elements; the
    // count catches both.
    EXPECT_EQ(5u, compatibility->children.size());

    const XmlElement* long_paths = element_at(root.get(),
                                              {{ASSEMBLY_V3, L"application"},
                                               {ASSEMBLY_V3, L"windowsSettings"},
                                               {WINDOWS_SETTINGS_2016, L"longPathAware"}});
    if (long_paths != nullptr)  // element_at has reported it otherwise
        EXPECT_EQ(L"true", long_paths->text);

    // The same element name as the launcher's own identity above; only the path through dependency
    // tells the two apart.
    expect_attributes(element_at(root.get(), {{ASSEMBLY_V1, L"dependency"},
                                              {ASSEMBLY_V1, L"dependentAssembly"},
                                              {ASSEMBLY_V1, L"assemblyIdentity"}}),
                      {{L"type", L"win32"},
                       {L"name", L"Microsoft.Windows.Common-Controls"},
                       {L"version", L"6.0.0.0"},
                       {L"processorArchitecture", L"*"},
                       {L"publicKeyToken", L"6595b64144ccf1df"},
                       {L"language", L"*"}});

    // asInvoker starts the launcher with its caller's rights, without an elevation prompt.
    expect_attributes(element_at(root.get(), {{ASSEMBLY_V3, L"trustInfo"},
                                              {ASSEMBLY_V3, L"security"},
                                              {ASSEMBLY_V3, L"requestedPrivileges"},
                                              {ASSEMBLY_V3, L"requestedExecutionLevel"}}),
                      {{L"level", L"asInvoker"}, {L"uiAccess", L"false"}});
}
