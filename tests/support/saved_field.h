// Test helpers that leave the process as they found it: a launcher_state field written back
// at the end of a scope, and the current directory.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

// Keeps a copy of a launcher_state path field and writes it back at the end of the scope.
class SavedField {
public:
    SavedField(wchar_t* field, size_t capacity) : field_(field), saved_(field, field + capacity) {}
    ~SavedField() { wmemcpy(field_, saved_.data(), saved_.size()); }
    SavedField(const SavedField&) = delete;
    SavedField& operator=(const SavedField&) = delete;

private:
    wchar_t* field_;
    std::vector<wchar_t> saved_;
};

inline std::wstring current_directory() {
    std::wstring result(32768, L'\0');
    DWORD length = GetCurrentDirectoryW(32768, result.data());
    result.resize(length);
    return result;
}
