// Every message the launcher can end with, each written once.
#pragma once

constexpr char REGISTER_HANDLER_MESSAGE[] = "Error, failed to register signal handler.";
constexpr char HEADER_MESSAGE[] = "Error, couldn't find attached data header.";
constexpr char MEMORY_MESSAGE[] = "Error, couldn't allocate memory.";
constexpr char DECODE_MESSAGE[] = "Error, couldn't decode attached data.";
constexpr char WRITE_MESSAGE[] = "Error, couldn't unpack file to target path.";
constexpr char LAUNCH_MESSAGE[] = "Error, couldn't launch child";
constexpr char LOAD_MESSAGE[] = "Error, load DLL.";
constexpr char ENTRY_POINT_MESSAGE[] = "Error, DLL entry point not found.";
// With a path or spec inserted.
constexpr char OPEN_FOR_WRITING_FORMAT[] = "Error, failed to open '%s' for writing.\n";
constexpr char SPEC_EXPANSION_FORMAT[] = "Error, couldn't runtime expand spec '%s'.\n";
