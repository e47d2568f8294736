// Files behind small integer handles, over Win32. The same contract as on POSIX: names reach
// CreateFileW as the caller gave them, reads are served from a per-handle buffer at exact
// positions, and every written byte is handed to the system before QuarnelWrite returns.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "faults.h"

namespace {

constexpr size_t kReadBufferSize = 64 * 1024;

struct KernelFile {
    HANDLE file = nullptr;
    int64_t position = 0;
    int64_t bufferStart = 0;  // file offset of buffer[0]
    size_t bufferLength = 0;  // valid bytes in buffer
    std::unique_ptr<unsigned char[]> buffer;
};

class HandleTable {
public:
    int32_t add(std::unique_ptr<KernelFile> file) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!files_[i]) {
                files_[i] = std::move(file);
                ++open_;
                return static_cast<int32_t>(i);
            }
        }
        if (files_.size() >= static_cast<size_t>(INT32_MAX)) return -1;
        try {
            files_.push_back(std::move(file));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        ++open_;
        return static_cast<int32_t>(files_.size() - 1);
    }

    // The caller owns the handle: no other thread closes it while this one uses it.
    KernelFile* find(int32_t handle) {
        if (handle < 0) return nullptr;
        std::lock_guard lock(mutex_);
        const auto i = static_cast<size_t>(handle);
        return i < files_.size() ? files_[i].get() : nullptr;
    }

    std::unique_ptr<KernelFile> remove(int32_t handle) {
        if (handle < 0) return nullptr;
        std::lock_guard lock(mutex_);
        const auto i = static_cast<size_t>(handle);
        if (i >= files_.size() || !files_[i]) return nullptr;
        --open_;
        return std::move(files_[i]);
    }

    int32_t openCount() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<KernelFile>> files_;
    int32_t open_ = 0;
};

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

DWORD accessFor(int32_t flags) {
    if ((flags & QUARNEL_OPEN_READ_WRITE) != 0) return GENERIC_READ | GENERIC_WRITE;
    if ((flags & 0x1) != 0) return GENERIC_WRITE;
    return GENERIC_READ;
}

// Read permission alone makes a read-only file, as 0444 does on POSIX; the attribute only
// applies to a file this open creates.
DWORD attributesFor(int32_t permission) {
    const bool readOnly = (permission & QUARNEL_PERMIT_WRITE) == 0 &&
                          (permission & QUARNEL_PERMIT_READ) != 0;
    return readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

HANDLE openNamed(const wchar_t* name, DWORD access, DWORD disposition, DWORD attributes) {
    // Others may read, write, rename or delete the file while it is open, as on POSIX.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
}

// Create when absent also empties an existing file, so that saving a smaller image leaves no
// tail of the older one. An existing file keeps its attributes, as its mode on POSIX.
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

// Bytes read at offset, 0 at the end of the file, -1 on failure.
int64_t readAt(HANDLE file, void* buffer, uint32_t count, int64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD n = 0;
    if (ReadFile(file, buffer, count, &n, &where) == 0) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<int64_t>(n);
}

bool refill(KernelFile& file) {
    const int64_t n =
        readAt(file.file, file.buffer.get(), static_cast<uint32_t>(kReadBufferSize), file.position);
    if (n < 0) return false;
    file.bufferStart = file.position;
    file.bufferLength = static_cast<size_t>(n);
    return true;
}

}  // namespace

extern "C" {

int32_t QuarnelOpen(const char16_t* name, int32_t flags, int32_t permission) {
    if (quarnel::failThisCall(QUARNEL_OP_OPEN)) return -1;
    if (name == nullptr || name[0] == 0) return -1;
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const auto* wide = reinterpret_cast<const wchar_t*>(name);
    const DWORD access = accessFor(flags);
    HANDLE handle = (flags & QUARNEL_OPEN_CREATE) != 0
                        ? openCreating(wide, access, attributesFor(permission))
                        : openNamed(wide, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    auto file = std::unique_ptr<KernelFile>(new (std::nothrow) KernelFile);
    if (file) file->buffer.reset(new (std::nothrow) unsigned char[kReadBufferSize]);
    if (!file || !file->buffer) {
        CloseHandle(handle);
        return -1;
    }
    file->file = handle;
    const int32_t result = table().add(std::move(file));
    if (result < 0) CloseHandle(handle);
    return result;
}

void QuarnelClose(int32_t handle) {
    auto file = table().remove(handle);
    if (file) CloseHandle(file->file);
}

int32_t QuarnelRead(int32_t handle, void* buffer, uint32_t count) {
    if (quarnel::failThisCall(QUARNEL_OP_READ)) return -1;
    KernelFile* file = table().find(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return -1;
    const uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < wanted) {
        const int64_t end = file->bufferStart + static_cast<int64_t>(file->bufferLength);
        if (file->position >= file->bufferStart && file->position < end) {
            const auto offset = static_cast<size_t>(file->position - file->bufferStart);
            const size_t n = std::min<size_t>(wanted - done, file->bufferLength - offset);
            std::memcpy(out + done, file->buffer.get() + offset, n);
            done += static_cast<uint32_t>(n);
            file->position += static_cast<int64_t>(n);
            continue;
        }
        if (wanted - done >= kReadBufferSize) {
            const int64_t n = readAt(file->file, out + done, wanted - done, file->position);
            if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            if (n == 0) break;
            done += static_cast<uint32_t>(n);
            file->position += n;
            continue;
        }
        if (!refill(*file)) return done > 0 ? static_cast<int32_t>(done) : -1;
        if (file->bufferLength == 0) break;
    }
    return static_cast<int32_t>(done);
}

int32_t QuarnelWrite(int32_t handle, const void* buffer, uint32_t count) {
    KernelFile* file = table().find(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return -1;
    uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    if (quarnel::failThisCall(QUARNEL_OP_WRITE)) wanted /= 2;  // as a full disk would
    const auto* in = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < wanted) {
        OVERLAPPED where = at(file->position);
        DWORD n = 0;
        if (WriteFile(file->file, in + done, wanted - done, &n, &where) == 0 || n == 0) break;
        done += n;
        file->position += n;
    }
    // The written range may overlap what the read buffer holds.
    file->bufferLength = 0;
    if (done == 0 && wanted != 0) return -1;
    return static_cast<int32_t>(done);
}

int64_t QuarnelSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    if (quarnel::failThisCall(QUARNEL_OP_SEEK)) return -1;
    KernelFile* file = table().find(handle);
    if (file == nullptr) return -1;
    const int64_t offset = static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
        static_cast<uint32_t>(offsetLow));
    int64_t base = 0;
    switch (origin) {
    case QUARNEL_SEEK_START: base = 0; break;
    case QUARNEL_SEEK_CURRENT: base = file->position; break;
    case QUARNEL_SEEK_END: {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(file->file, &size) == 0) return -1;
        base = size.QuadPart;
        break;
    }
    default: return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    file->position = target;
    return target;
}

int32_t QuarnelOpenHandles(void) { return table().openCount(); }

}  // extern "C"
