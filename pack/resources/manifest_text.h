// The application manifest as text: a well-formedness check for a user's manifest, and
// the requested execution level, read and changed.
#pragma once

#include <string>

constexpr const char* EXECUTION_LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// Throws PackError naming what unless text is well-formed XML (UTF-8, one root element,
// tags nested and closed, attributes quoted and not repeated, references valid) whose
// root element is assembly.
void check_manifest_text(const std::string& text, const std::string& what);

// text with the level attribute of its requestedExecutionLevel element set to level.
// Throws PackError naming what when it has no such element with a level attribute.
std::string with_execution_level(const std::string& text, const std::string& level, const std::string& what);

// The requested execution level; empty when the manifest asks for none.
std::string execution_level_of(const std::string& text);
