// Reading, setting and deleting the process environment's variables, and the names of
// the variables that the launcher's instances use to talk to each other.
#pragma once

#include <cstddef>

constexpr size_t ENVIRONMENT_NAME_CAPACITY = 40;
constexpr size_t ENVIRONMENT_VALUE_CAPACITY = 32768;

constexpr char PARENT_VARIABLE[] = "ZORBLE_ONEFILE_PARENT";
constexpr char START_VARIABLE[] = "ZORBLE_ONEFILE_START";
constexpr char TIME_US_VARIABLE[] = "ZORBLE_ONEFILE_TIME_US";
constexpr char RANDOM_VARIABLE[] = "ZORBLE_ONEFILE_RANDOM";
constexpr char DIRECTORY_VARIABLE[] = "ZORBLE_ONEFILE_DIRECTORY";
constexpr char ORIGINAL_ARGV0_VARIABLE[] = "ZORBLE_ORIGINAL_ARGV0";
// "0" turns the progress display off for a run (scripts, kiosks); read by the parent only.
constexpr char PROGRESS_VARIABLE[] = "ZORBLE_ONEFILE_PROGRESS";
constexpr char EXECUTABLE_VARIABLE[] = "ZORBLE_ONEFILE_EXECUTABLE";

// Returns a new heap copy of the variable's value, owned by the caller, or nullptr when
// it counts as not set: absent, empty, longer than 32,767 units, or no memory for the copy.
wchar_t* get_environment_value_wide(const wchar_t* name);

// The same for a narrow ASCII name.
wchar_t* get_environment_value(const char* name);

// Creates or replaces the variable; a failure leaves the environment as it was, silently.
void set_environment_value(const char* name, const wchar_t* value);

// Deletes the variable; deleting one that is not set changes nothing.
void unset_environment_value(const char* name);

// Widens an ASCII name into a 40-unit buffer; a name of 40 characters or more ends the
// process abnormally before the environment is touched.
void widen_ascii_name(wchar_t* wide_name, const char* name);
