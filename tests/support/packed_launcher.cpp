// Packs the build's stub with payloads for end-to-end tests.
#include "packed_launcher.h"

#include "file_tree.h"
#include "pack/bundle/frame_encoder.h"
#include "pack/bundle/payload_writer.h"
#include "pack/image/packed_image_writer.h"
#include "test_driver.h"

namespace {
// Builds launcher files for tests out of a stub read from disk and a payload made in memory. Both
// packing functions serialise their entries to a list, compress it, put the decoded total into the
// settings and end in write_image, which reads the stub, joins the parts and writes the file.
// write_launcher_with_payload goes straight to that last step, so its bytes reach the image as
// given and with default settings.
std::vector<unsigned char> bytes_of(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}
}  // namespace

std::wstring stub_path() {
    return test_program_directory() + L"zorble-launcher.exe";
}

std::wstring fixture_path(const std::wstring& name) {
    return test_program_directory() + L"fixtures\\" + name;
}

std::wstring seamed_stub_path() {
    return fixture_path(L"zorble-launcher-seamed.exe");
}

// Reads the whole file at once, so later changes to source don't reach the entry. The name is
// copied unit by unit, which keeps surrogate pairs intact because wchar_t is 16 bits wide on
// Windows.
MemoryEntry entry_from_file(const std::wstring& name, const std::wstring& source) {
    return {std::u16string(name.begin(), name.end()), bytes_of(read_file(source))};
}

MemoryEntry entry_with_text(const std::wstring& name, const std::string& text) {
    return {std::u16string(name.begin(), name.end()), bytes_of(text)};
}

namespace {
void write_image(const std::wstring& path, const std::vector<unsigned char>& payload,
                 const LaunchSettings& settings, const std::wstring& stub = stub_path()) {
    std::vector<unsigned char> image = pack_image(bytes_of(read_file(stub)), payload, settings);
    write_file(path, std::string(image.begin(), image.end()));
}
}  // namespace

void write_launcher_with_payload(const std::wstring& path,
                                 const std::vector<unsigned char>& payload) {
    write_image(path, payload, {});
}

namespace {
// With the total that the packer writes, as the packer's own pack command gives it.
LaunchSettings with_unpacked_size(LaunchSettings settings,
                                  const std::vector<MemoryEntry>& entries) {
    // Replaces whatever total the caller had set. Only file contents count, not names or size
    // fields: entries of 10 and 5 bytes give 15.
    settings.unpacked_bytes = 0;
    for (const MemoryEntry& entry : entries)
        settings.unpacked_bytes += entry.bytes.size();
    return settings;
}
}  // namespace

void write_packed_launcher(const std::wstring& path, const std::vector<MemoryEntry>& entries,
                           const LaunchSettings& settings, const std::wstring& stub) {
    write_image(path,
                payload_from_entry_list(entry_list_bytes(entries), payload_frame_parameters(3)),
                with_unpacked_size(settings, entries), stub);
}

void write_packed_launcher_in_frames(const std::wstring& path,
                                     const std::vector<MemoryEntry>& entries, size_t frame_bytes,
                                     const LaunchSettings& settings) {
    // No stub is passed on, so this variant is tied to the default of write_image, the build's own
    // stub.
    write_image(path,
                payload_in_frames(entry_list_bytes(entries), payload_frame_parameters(3),
                                  frame_bytes),
                with_unpacked_size(settings, entries));
}
