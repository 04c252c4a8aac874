// The few things the packer does differently on Linux and on Windows; each host has its
// own platform_<host>.cpp.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// One path component as entry-name units: the wide path on Windows, the UTF-8 bytes
// converted on Linux. Nothing when the host's bytes are not valid UTF-8.
std::optional<std::u16string> entry_component_from_host(const std::filesystem::path& component);

// The host form of one entry-name component; nothing when it can't be expressed (an
// unpaired surrogate on Linux).
std::optional<std::filesystem::path> host_component_from_entry(const std::u16string& component);

// The packer's own executable file.
std::filesystem::path packer_executable_path();

bool is_stderr_terminal();

// Puts from in the place of to, replacing a file that is there. Throws PackError.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A path in UTF-8 for messages, not yet escaped: the line printer escapes the whole
// message (see cli/escaped_text.h).
std::string display_path(const std::filesystem::path& path);

// The system's text for the error code of a failed call, as the line printer shows it:
// strerror's for an errno value on Linux; on Windows FormatMessageW's for a GetLastError
// value, in English where the system has that text, without its line end and full stop,
// with "(error N)" behind it.
std::string host_error_text(unsigned long code);

enum class RegularOpen { opened, missing, not_regular, refused };

// Opens path for binary reading into file when it is a regular file (or a link to one),
// judged through the opened handle itself, so that what is read is what was judged even
// when the name is swapped meanwhile; never waits for a FIFO's writer. reason holds the
// system's text when refused.
RegularOpen open_regular_through_handle(const std::filesystem::path& path, std::ifstream& file,
                                        std::string& reason);
