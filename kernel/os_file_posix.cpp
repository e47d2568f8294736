// The file calls over POSIX. Names reach the system as the bytes they stand for: UTF-8, and
// U+DC80..U+DCFF as the single bytes 0x80..0xFF that are not UTF-8 (xbmbase/utf.h).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "os_file.h"
#include "xbmbase/retry.h"
#include "xbmbase/utf.h"

namespace quarnel::os {
namespace {

using xbmbase::retryInterrupted;

thread_local constinit uint32_t failure = 0;

// The call that just failed left its reason in errno.
void keepErrno() noexcept { failure = static_cast<uint32_t>(errno); }

int descriptor(File file) { return static_cast<int>(file); }

int openFlags(const OpenRequest& request) {
    int result = O_CLOEXEC;
    switch (request.access) {
        case Access::read:
            result |= O_RDONLY;
            break;
        case Access::write:
            result |= O_WRONLY;
            break;
        case Access::readWrite:
            result |= O_RDWR;
            break;
    }
    if (request.create) result |= O_CREAT | O_TRUNC;
    return result;
}

}  // namespace

uint32_t lastError() noexcept { return failure; }

void setLastError(uint32_t code) noexcept { failure = code; }

bool open(const char16_t* name, const OpenRequest& request, File& file, Opened& opened) {
    std::string path;
    try {
        if (!xbmbase::fromUtf16(std::u16string_view(name), path)) {
            setLastError(EILSEQ);
            return false;
        }
    } catch (const std::bad_alloc&) {
        setLastError(ENOMEM);
        return false;
    }
    if (path.empty()) {
        setLastError(ENOENT);
        return false;
    }
    const mode_t mode = request.readOnlyIfCreated ? 0444 : 0666;
    const int fd = retryInterrupted([&] { return ::open(path.c_str(), openFlags(request), mode); });
    if (fd < 0) {
        keepErrno();
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        keepErrno();
        ::close(fd);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        setLastError(EISDIR);
        ::close(fd);
        return false;
    }
    file = fd;
    opened.regular = S_ISREG(info.st_mode);
    opened.size = opened.regular ? static_cast<int64_t>(info.st_size) : -1;
    return true;
}

// Not retried: after EINTR the descriptor is already closed, and may be another file's by now.
void close(File file) { ::close(descriptor(file)); }

int32_t readAt(File file, void* buffer, uint32_t count, int64_t offset) {
    const ssize_t n = retryInterrupted(
        [&] { return pread(descriptor(file), buffer, count, static_cast<off_t>(offset)); });
    if (n < 0) keepErrno();
    return static_cast<int32_t>(n);
}

int32_t writeAt(File file, const void* data, uint32_t count, int64_t offset) {
    const ssize_t n = retryInterrupted(
        [&] { return pwrite(descriptor(file), data, count, static_cast<off_t>(offset)); });
    if (n < 0) keepErrno();
    // A write that took nothing without an error has no reason to give.
    if (n == 0 && count != 0) setLastError(0);
    return static_cast<int32_t>(n);
}

int64_t size(File file) {
    struct stat info {};
    if (fstat(descriptor(file), &info) != 0) {
        keepErrno();
        return -1;
    }
    return info.st_size;
}

bool reserve(File file, int64_t offset, int64_t end) {
#if defined(__EMSCRIPTEN__)
    // The browser's files are in memory, with no blocks to allocate ahead.
    static_cast<void>(file);
    static_cast<void>(offset);
    static_cast<void>(end);
    return false;
#else
    return retryInterrupted([&] {
               return fallocate(descriptor(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                static_cast<off_t>(end - offset));
           }) == 0;
#endif
}

bool truncate(File file, int64_t size) {
    const int rc =
        retryInterrupted([&] { return ftruncate(descriptor(file), static_cast<off_t>(size)); });
    if (rc != 0) keepErrno();
    return rc == 0;
}

int64_t fileSizeLimit() {
    struct rlimit limit {};
    // A limit that cannot be read is taken as the strictest.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return kNoSizeLimit;
    return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
}

}  // namespace quarnel::os
