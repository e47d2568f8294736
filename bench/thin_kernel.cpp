// A kernel as thin as a host's own may be: every read, write and seek goes straight to the
// system, with no buffer of its own, and handles are the system's descriptors. Built as a
// libquarnel.so of its own (bench/CMakeLists.txt) so that the module can be timed over it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "xbmbase/retry.h"
#include "xbmbase/utf.h"
#include "xbmfilter/quarnel.h"

using xbmbase::retryInterrupted;

namespace {
// A file lent for writing, which the module's create-open gets a descriptor of its own of.
thread_local int lentFile = -1;
thread_local const char16_t* lentName = nullptr;
}  // namespace

extern "C" {

QUARNEL_API void* QuarnelAlloc(uint32_t count, uint32_t size, int32_t /*line*/,
                               const char16_t* /*tag*/) {
    uint32_t bytes = 0;
    // The product must fit 32 bits: 65536 items of 65536 bytes make 2^32, which would wrap to 0
    // and yield a tiny block, so the request gets null instead.
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

QUARNEL_API void QuarnelFree(void* block, int32_t /*line*/, const char16_t* /*tag*/) {
    std::free(block);
}

QUARNEL_API void QuarnelCopy(void* dst, const void* src, uint32_t count) {
    // memmove, unlike memcpy, allows the two ranges to overlap.
    if (count != 0) std::memmove(dst, src, count);
}

QUARNEL_API void QuarnelFill(void* dst, int32_t value, uint32_t count) {
    if (count != 0) std::memset(dst, value, count);
}

QUARNEL_API int32_t QuarnelOpen(const char16_t* name, int32_t flags, int32_t permission) {
    if (name == nullptr) return -1;
    if (lentName != nullptr && std::u16string_view(lentName) == std::u16string_view(name) &&
        (flags & QUARNEL_OPEN_CREATE) != 0) {
        const int lent = lentFile;
        lentFile = -1;
        lentName = nullptr;
        return ::fcntl(lent, F_DUPFD_CLOEXEC, 0);
    }
    std::string path;
    try {
        if (!xbmbase::fromUtf16(std::u16string_view(name), path) || path.empty()) return -1;
    } catch (const std::bad_alloc&) {
        return -1;  // nothing may throw through the C interface
    }
    int mode = O_RDONLY;
    if ((flags & QUARNEL_OPEN_READ_WRITE) != 0) {
        mode = O_RDWR;
    } else if ((flags & QUARNEL_OPEN_WRITE) != 0) {
        mode = O_WRONLY;
    }
    if ((flags & QUARNEL_OPEN_CREATE) != 0) mode |= O_CREAT | O_TRUNC;
    const mode_t created = (permission & QUARNEL_PERMIT_WRITE) != 0 ? 0666 : 0444;
    return retryInterrupted([&] { return ::open(path.c_str(), mode | O_CLOEXEC, created); });
}

QUARNEL_API void QuarnelClose(int32_t handle) {
    // Not retried on EINTR: Linux has already released the descriptor by then, and a second close
    // could hit one newly opened by another thread.
    if (handle >= 0) ::close(handle);
}

QUARNEL_API int32_t QuarnelRead(int32_t handle, void* buffer, uint32_t count) {
    const size_t wanted = count > INT32_MAX ? INT32_MAX : count;
    return static_cast<int32_t>(retryInterrupted([&] { return ::read(handle, buffer, wanted); }));
}

QUARNEL_API int32_t QuarnelWrite(int32_t handle, const void* buffer, uint32_t count) {
    const size_t wanted = count > INT32_MAX ? INT32_MAX : count;
    return static_cast<int32_t>(retryInterrupted([&] { return ::write(handle, buffer, wanted); }));
}

QUARNEL_API int64_t QuarnelSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                int32_t origin) {
    // The halves are joined unsigned, or a negative low half would sign-extend over the high one.
    // Low -16 with high -1 gives -16.
    const auto offset =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                             static_cast<uint32_t>(offsetLow));
    int whence = SEEK_SET;
    if (origin == QUARNEL_SEEK_CURRENT) {
        whence = SEEK_CUR;
    } else if (origin == QUARNEL_SEEK_END) {
        whence = SEEK_END;
    } else if (origin != QUARNEL_SEEK_START) {
        return -1;
    }
    return static_cast<int64_t>(::lseek(handle, static_cast<off_t>(offset), whence));
}

QUARNEL_API void QuarnelSetPalette(BitmapRecord* bitmap, const uint32_t* colors, int32_t count) {
    if (bitmap == nullptr || count < 0 || (count > 0 && colors == nullptr)) return;
    // Colours beyond the record's fixed table are dropped, and paletteCount tells how many were
    // kept.
    const int32_t kept = count < FLT_PALETTE_MAX ? count : FLT_PALETTE_MAX;
    std::memcpy(bitmap->palette, colors, static_cast<size_t>(kept) * sizeof(uint32_t));
    bitmap->paletteCount = kept;
}

// Keeps no reasons: the host then words every failure without one.
QUARNEL_API uint32_t QuarnelSystemError(void) { return 0; }

// Lends nothing for reading: the module opens those files itself.
QUARNEL_API void QuarnelLend(int32_t /*handle*/, const char16_t* /*name*/) {
    lentFile = -1;
    lentName = nullptr;
}

QUARNEL_API void QuarnelLendFile(intptr_t file, const char16_t* name) {
    lentFile = static_cast<int>(file);
    lentName = name;
}

// A descriptor is a handle here.
QUARNEL_API int32_t QuarnelAdopt(intptr_t file) { return static_cast<int32_t>(file); }

}  // extern "C"
