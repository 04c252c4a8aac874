// A copy of some bytes that ends exactly where readable memory ends: the page behind the
// last byte faults on any access, so a reader that takes one byte too many dies with an
// access violation instead of reading garbage. Header-only: fixture programs use it too.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

class GuardedBytes {
public:
    GuardedBytes(const void* bytes, size_t size) : size_(size) {
        SYSTEM_INFO system = {};
        GetSystemInfo(&system);
        size_t page = system.dwPageSize;
        // At least one readable page, so that even an empty copy has memory before it.
        size_t readable = size == 0 ? page : (size + page - 1) / page * page;
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr)
            return;
        DWORD previous = 0;
        data_ = base_ + readable - size;
        if (size > 0)
            memcpy(data_, bytes, size);
        // Read-only like the image section the launcher's payload lives in.
        if (!VirtualProtect(base_, readable, PAGE_READONLY, &previous) ||
            !VirtualProtect(base_ + readable, page, PAGE_NOACCESS, &previous))
            data_ = nullptr;
    }
    ~GuardedBytes() {
        if (base_ != nullptr)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // Null when the memory could not be set up.
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};
