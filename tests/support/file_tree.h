// Scratch directories and file helpers for tests: a fresh directory per test, whole-file
// reads and writes, and a listing of a tree to compare before and after a run.
#pragma once

#include <windows.h>

#include <map>
#include <string>

// A new empty directory below the system's temporary directory, removed with all its
// content when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

private:
    std::wstring path_;
};

// Writes bytes to path, creating the directories above it.
void write_file(const std::wstring& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read (see file_exists).
std::string read_file(const std::wstring& path);
bool file_exists(const std::wstring& path);
bool directory_exists(const std::wstring& path);
// The error of an open of path for deletion by someone else, or 0 when it succeeds.
DWORD delete_open_error(const std::wstring& path);
// Removes the tree; a link inside it goes as itself, never with what it points to.
void remove_tree(const std::wstring& path);
// Every file below root, by its path relative to root, with its bytes.
std::map<std::wstring, std::string> list_tree(const std::wstring& root);
// Names of the entries directly in a directory.
std::map<std::wstring, bool> list_directory(const std::wstring& directory);

std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& utf8);

// Sets (or, with nullptr, removes) a variable for the scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::wstring name_;
    std::wstring old_value_;
    bool had_value_ = false;
};
