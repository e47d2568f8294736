// The file calls over Win32. Names reach CreateFileW as the caller gave them, unpaired
// surrogates too. Nothing is reserved ahead of the writes, so each one reaches the system before
// QuarnelWrite returns, as other processes reading the file expect.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "os_file.h"

namespace quarnel::os {
namespace {

thread_local constinit uint32_t failure = 0;

// The call that just failed left its reason for GetLastError.
void keepLastError() noexcept { failure = GetLastError(); }

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }

DWORD accessFor(Access access) {
    switch (access) {
        case Access::read:
            return GENERIC_READ;
        case Access::write:
            return GENERIC_WRITE;
        case Access::readWrite:
            return GENERIC_READ | GENERIC_WRITE;
    }
    return GENERIC_READ;
}

HANDLE openNamed(const wchar_t* name, DWORD access, DWORD disposition, DWORD attributes) {
    // Others may read, write, rename or delete the file while it is open, as on POSIX.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
}

// Create when absent also empties an existing file; an existing file keeps its attributes, as
// its mode on POSIX.
HANDLE openCreating(const wchar_t* name, DWORD access, DWORD attributes) {
    const DWORD existing = (access & GENERIC_WRITE) != 0 ? TRUNCATE_EXISTING : OPEN_EXISTING;
    for (int attempt = 0; attempt < 4; ++attempt) {
        HANDLE file = openNamed(name, access, existing, FILE_ATTRIBUTE_NORMAL);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
        file = openNamed(name, access, CREATE_NEW, attributes);
        // Another process may have created it in between: then truncate that one.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

OVERLAPPED at(int64_t offset) {
    OVERLAPPED where{};
    const auto bits = static_cast<uint64_t>(offset);
    where.Offset = static_cast<DWORD>(bits);
    where.OffsetHigh = static_cast<DWORD>(bits >> 32);
    return where;
}

}  // namespace

uint32_t lastError() noexcept { return failure; }

void setLastError(uint32_t code) noexcept { failure = code; }

bool open(const char16_t* name, const OpenRequest& request, File& file, Opened& opened) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const auto* wide = reinterpret_cast<const wchar_t*>(name);
    const DWORD access = accessFor(request.access);
    // Read permission alone makes a read-only file, as 0444 does on POSIX.
    const DWORD attributes =
        request.readOnlyIfCreated ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // Without backup semantics a folder does not open, so none needs turning away here.
    HANDLE handle = request.create ? openCreating(wide, access, attributes)
                                   : openNamed(wide, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        keepLastError();
        return false;
    }
    file = reinterpret_cast<File>(handle);
    opened.regular = GetFileType(handle) == FILE_TYPE_DISK;
    opened.size = opened.regular ? size(file) : -1;
    return true;
}

void close(File file) { CloseHandle(handleOf(file)); }

int32_t readAt(File file, void* buffer, uint32_t count, int64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD n = 0;
    if (ReadFile(handleOf(file), buffer, count, &n, &where) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        keepLastError();
        return -1;
    }
    return static_cast<int32_t>(n);
}

int32_t writeAt(File file, const void* data, uint32_t count, int64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD n = 0;
    if (WriteFile(handleOf(file), data, count, &n, &where) == 0) {
        keepLastError();
        return -1;
    }
    // A write that took nothing without an error has no reason to give.
    if (n == 0 && count != 0) setLastError(0);
    return static_cast<int32_t>(n);
}

int64_t size(File file) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handleOf(file), &size) == 0) {
        keepLastError();
        return -1;
    }
    return size.QuadPart;
}

bool reserve(File, int64_t, int64_t) { return false; }

// Moves the file pointer too, which no other call here uses: each names its own offset.
bool truncate(File file, int64_t size) {
    LARGE_INTEGER end{};
    end.QuadPart = size;
    if (SetFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN) != 0 &&
        SetEndOfFile(handleOf(file)) != 0) {
        return true;
    }
    keepLastError();
    return false;
}

int64_t fileSizeLimit() { return kNoSizeLimit; }

}  // namespace quarnel::os
