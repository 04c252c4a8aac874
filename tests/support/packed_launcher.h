// Packed launchers for end-to-end tests: the real stub of this build plus a payload made
// by the packer's own code, written where a test wants it.
#pragma once

#include <string>
#include <vector>

#include "pack/bundle/entry_list_writer.h"
#include "pack/image/launch_settings.h"

// bin\zorble-launcher.exe of this build.
std::wstring stub_path();
// bin\fixtures\<name>.
std::wstring fixture_path(const std::wstring& name);
// The launcher's test build: the same stub with the test seams that
// ZORBLE_TEST_END_PARENT_AT chooses (tests/fixtures/seamed_launcher.cpp).
std::wstring seamed_stub_path();

// An entry named name holding the bytes of the file at source.
MemoryEntry entry_from_file(const std::wstring& name, const std::wstring& source);
MemoryEntry entry_with_text(const std::wstring& name, const std::string& text);

// Writes the stub (this build's, or the one at stub) with the payload of entries (main
// module first) to path, with the launch settings in its descriptor.
void write_packed_launcher(const std::wstring& path, const std::vector<MemoryEntry>& entries,
                           const LaunchSettings& settings = {},
                           const std::wstring& stub = stub_path());
// The same with the payload in frames of frame_bytes decoded bytes, which the launcher
// decodes on worker threads.
void write_packed_launcher_in_frames(const std::wstring& path,
                                     const std::vector<MemoryEntry>& entries, size_t frame_bytes,
                                     const LaunchSettings& settings = {});
// Writes the stub with these payload bytes, unchecked, to path.
void write_launcher_with_payload(const std::wstring& path,
                                 const std::vector<unsigned char>& payload);
