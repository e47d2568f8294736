// Files behind small integer handles. Reads are served from a per-handle buffer so that the
// codec's pattern (read a line's worth, seek back to where the line ended) costs no system call
// while it stays inside the buffer.
//
// Writes that extend a regular file are gathered in the same buffer, but only into room the
// file system has already granted: before a write is accepted, the blocks it will land in are
// reserved (fallocate), so running out of space or quota is reported by the write that meets
// it, never left for the close, which has no result. Any other write, and every write once a
// reservation is refused, goes to the OS at once. A read or a seek from the end sees what is
// gathered, and closing trims what was reserved and not used.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xbmbase/utf.h"
#include "faults.h"

namespace {

constexpr size_t kReadBufferSize = 64 * 1024;

// Room reserved ahead of the gathered writes grows with the file, up to this step.
constexpr int64_t kLargestReservation = 16 * 1024 * 1024;

struct OpenFile {
    int fd = -1;
    int64_t position = 0;
    int64_t bufferStart = 0;  // file offset of buffer[0]
    size_t bufferLength = 0;  // bytes in buffer read from the file
    size_t pending = 0;       // bytes in buffer still to be written at bufferStart
    bool gathers = false;     // writes past reservedFrom may wait in the buffer
    int64_t reservedFrom = 0; // blocks are reserved from here (the size at open)...
    int64_t reservedEnd = 0;  // ...to here
    std::unique_ptr<unsigned char[]> buffer;
};

// Handles index slots in chunks that are allocated as the table grows and never move, so that
// looking a handle up takes no lock: chunk k holds kFirstChunk << k slots. Opening and closing
// take the lock; the handle's owner is the only thread that uses its file in between.
class HandleTable {
public:
    int32_t add(std::unique_ptr<OpenFile> file) {
        std::lock_guard lock(mutex_);
        for (uint32_t i = 0; i < size_; ++i) {
            std::atomic<OpenFile*>& slot = *slotOf(i);
            if (slot.load(std::memory_order_relaxed) == nullptr) {
                slot.store(file.release(), std::memory_order_release);
                ++open_;
                return static_cast<int32_t>(i);
            }
        }
        if (size_ >= static_cast<uint32_t>(INT32_MAX)) return -1;
        const Place place = placeOf(size_);
        if (place.chunk != 0 && chunks_[place.chunk].load(std::memory_order_relaxed) == nullptr) {
            auto* chunk = new (std::nothrow) std::atomic<OpenFile*>[kFirstChunk << place.chunk];
            if (chunk == nullptr) return -1;
            for (uint32_t k = 0; k < kFirstChunk << place.chunk; ++k) {
                chunk[k].store(nullptr, std::memory_order_relaxed);
            }
            chunks_[place.chunk].store(chunk, std::memory_order_release);
        }
        slotOf(size_)->store(file.release(), std::memory_order_release);
        ++open_;
        return static_cast<int32_t>(size_++);
    }

    // The caller owns the handle: no other thread closes it while this one uses it.
    OpenFile* find(int32_t handle) const {
        if (static_cast<uint32_t>(handle) < kFirstChunk) {
            return first_[handle].load(std::memory_order_acquire);
        }
        if (handle < 0) return nullptr;
        const Place place = placeOf(static_cast<uint32_t>(handle));
        const std::atomic<OpenFile*>* chunk = chunks_[place.chunk].load(std::memory_order_acquire);
        return chunk == nullptr ? nullptr : chunk[place.slot].load(std::memory_order_acquire);
    }

    std::unique_ptr<OpenFile> remove(int32_t handle) {
        if (handle < 0) return nullptr;
        std::lock_guard lock(mutex_);
        const auto i = static_cast<uint32_t>(handle);
        if (i >= size_) return nullptr;
        OpenFile* file = slotOf(i)->exchange(nullptr, std::memory_order_acq_rel);
        if (file == nullptr) return nullptr;
        --open_;
        return std::unique_ptr<OpenFile>(file);
    }

    int32_t openCount() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    static constexpr uint32_t kFirstChunkBits = 6;
    static constexpr uint32_t kFirstChunk = 1u << kFirstChunkBits;
    static constexpr uint32_t kChunkCount = 32 - kFirstChunkBits;

    struct Place {
        uint32_t chunk;
        uint32_t slot;
    };

    // Chunk k starts at handle kFirstChunk * (2^k - 1).
    static Place placeOf(uint32_t handle) {
        const uint32_t biased = handle + kFirstChunk;  // handles stay below 2^31: no overflow
        const auto top = static_cast<uint32_t>(31 - __builtin_clz(biased));
        return {top - kFirstChunkBits, biased - (1u << top)};
    }

    std::atomic<OpenFile*>* slotOf(uint32_t handle) {
        const Place place = placeOf(handle);
        if (place.chunk == 0) return &first_[place.slot];
        return chunks_[place.chunk].load(std::memory_order_relaxed) + place.slot;
    }

    std::mutex mutex_;
    // The first chunk is part of the table: the handles a process commonly holds are found
    // with one load.
    std::atomic<OpenFile*> first_[kFirstChunk] = {};
    std::atomic<std::atomic<OpenFile*>*> chunks_[kChunkCount] = {};
    uint32_t size_ = 0;  // slots ever handed out
    int32_t open_ = 0;
};

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

// UTF-16 to UTF-8; false for an unpaired surrogate or an empty name.
bool toUtf8(const char16_t* name, std::string& out) {
    return xbmbase::toUtf8Strict(std::u16string_view(name), out) && !out.empty();
}

int openFlags(int32_t flags) {
    int result = O_CLOEXEC;
    if ((flags & QUARNEL_OPEN_READ_WRITE) != 0) {
        result |= O_RDWR;
    } else if ((flags & 0x1) != 0) {
        result |= O_WRONLY;
    } else {
        result |= O_RDONLY;
    }
    // Saving over a larger file must not leave its tail behind.
    if ((flags & QUARNEL_OPEN_CREATE) != 0) result |= O_CREAT | O_TRUNC;
    return result;
}

mode_t openMode(int32_t permission) {
    if ((permission & QUARNEL_PERMIT_WRITE) != 0) return 0666;
    if ((permission & QUARNEL_PERMIT_READ) != 0) return 0444;
    return 0666;
}

ssize_t readAt(int fd, void* buffer, size_t count, int64_t offset) {
    for (;;) {
        const ssize_t n = pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The bytes written from the start of data, short of count only when the OS refused the rest.
size_t writeAllAt(int fd, const unsigned char* data, size_t count, int64_t offset) {
    size_t written = 0;
    while (written < count) {
        const ssize_t n = pwrite(fd, data + written, count - written,
                                 static_cast<off_t>(offset + static_cast<int64_t>(written)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return written;
}

// Hands the gathered bytes to the OS; false when it refuses them (they are dropped: the write
// that asked for the flush reports the failure).
bool flush(OpenFile& file) {
    if (file.pending == 0) return true;
    const bool ok =
        writeAllAt(file.fd, file.buffer.get(), file.pending, file.bufferStart) == file.pending;
    file.pending = 0;
    return ok;
}

// True when [offset, end) may be gathered: it lies in the reserved room, or the room can be
// grown to hold it. A refused reservation ends gathering for the handle.
bool reserve(OpenFile& file, int64_t offset, int64_t end) {
    if (offset < file.reservedFrom || offset > file.reservedEnd) return false;
    if (end <= file.reservedEnd) return true;
    const int64_t held = file.reservedEnd - file.reservedFrom;
    int64_t step = std::max<int64_t>(end - file.reservedEnd,
                                     std::clamp<int64_t>(held, kReadBufferSize, kLargestReservation));
    // A reservation does not meet the process's file size limit; a write past it must, at once.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) limit.rlim_cur = 0;
    if (limit.rlim_cur != RLIM_INFINITY) {
        const auto most = static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
        if (end > most) {
            file.gathers = false;
            return false;
        }
        step = std::min(step, most - file.reservedEnd);
    }
    if (step > INT64_MAX - file.reservedEnd) return false;
    int rc;
    do {
        rc = fallocate(file.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(file.reservedEnd),
                       static_cast<off_t>(step));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        file.gathers = false;
        return false;
    }
    file.reservedEnd += step;
    return true;
}

// The file's size for a seek from its end, -1 for that seek failing or any other origin. Out
// of line, so that the seeks the codec makes need no room for a stat record.
[[gnu::noinline]] int64_t endOrigin(OpenFile& file, int32_t origin) {
    if (origin != QUARNEL_SEEK_END) return -1;
    if (!flush(file)) return -1;
    struct stat info {};
    if (fstat(file.fd, &info) != 0) return -1;
    return info.st_size;
}

// 1 when the buffer now holds bytes from the position on, 0 at the end of the file, -1 for an
// error. The end of the file leaves the buffer as it was: the codec reads past the end of its
// last lines and then seeks back into them, which the buffer still holds.
int refill(OpenFile& file) {
    const ssize_t n = readAt(file.fd, file.buffer.get(), kReadBufferSize, file.position);
    if (n < 0) return -1;
    if (n == 0) return 0;
    file.bufferStart = file.position;
    file.bufferLength = static_cast<size_t>(n);
    return 1;
}

}  // namespace

extern "C" {

int32_t QuarnelOpen(const char16_t* name, int32_t flags, int32_t permission) {
    if (quarnel::failThisCall(QUARNEL_OP_OPEN)) return -1;
    if (name == nullptr) return -1;
    std::string path;
    if (!toUtf8(name, path)) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), openFlags(flags), openMode(permission));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    auto file = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile);
    if (file) file->buffer.reset(new (std::nothrow) unsigned char[kReadBufferSize]);
    if (!file || !file->buffer) {
        ::close(fd);
        return -1;
    }
    file->fd = fd;
    file->gathers = S_ISREG(info.st_mode) && (openFlags(flags) & O_ACCMODE) != O_RDONLY;
    file->reservedFrom = info.st_size;
    file->reservedEnd = info.st_size;
    const int32_t handle = table().add(std::move(file));
    if (handle < 0) ::close(fd);
    return handle;
}

void QuarnelClose(int32_t handle) {
    auto file = table().remove(handle);
    if (!file) return;
    // The bytes are in reserved room, so only an I/O error can refuse them here; the write
    // that went to the OS at once would not have learnt of one either before the close.
    flush(*file);
    if (file->reservedEnd > file->reservedFrom) {
        // Truncating to the size the file has frees the room reserved beyond it.
        struct stat info {};
        if (fstat(file->fd, &info) == 0) {
            // A failure leaves the content whole and only the unused room allocated.
            [[maybe_unused]] const int trimmed = ftruncate(file->fd, info.st_size);
        }
    }
    ::close(file->fd);
}

int32_t QuarnelRead(int32_t handle, void* buffer, uint32_t count) {
    if (quarnel::failThisCall(QUARNEL_OP_READ)) return -1;
    OpenFile* file = table().find(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return -1;
    const uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    auto* out = static_cast<unsigned char*>(buffer);
    if (file->pending != 0 && !flush(*file)) return -1;
    // The codec's reads nearly always lie inside the buffer.
    if (wanted != 0 && file->position >= file->bufferStart &&
        file->position - file->bufferStart + wanted <= static_cast<int64_t>(file->bufferLength)) {
        std::memcpy(out, file->buffer.get() + (file->position - file->bufferStart), wanted);
        file->position += wanted;
        return static_cast<int32_t>(wanted);
    }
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
            const ssize_t n = readAt(file->fd, out + done, wanted - done, file->position);
            if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            if (n == 0) break;
            done += static_cast<uint32_t>(n);
            file->position += n;
            continue;
        }
        const int filled = refill(*file);
        if (filled < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        if (filled == 0) break;
    }
    return static_cast<int32_t>(done);
}

int32_t QuarnelWrite(int32_t handle, const void* buffer, uint32_t count) {
    OpenFile* file = table().find(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return -1;
    uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    if (quarnel::failThisCall(QUARNEL_OP_WRITE)) wanted /= 2;  // as a full disk would
    if (wanted == 0) return 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    int64_t end = 0;
    if (__builtin_add_overflow(file->position, static_cast<int64_t>(wanted), &end)) return -1;
    // Gathered bytes are contiguous: a write elsewhere first hands them over.
    if (file->pending != 0 &&
        (file->position != file->bufferStart + static_cast<int64_t>(file->pending) ||
         file->pending + wanted > kReadBufferSize)) {
        if (!flush(*file)) return -1;
    }
    if (file->gathers && wanted < kReadBufferSize && reserve(*file, file->position, end)) {
        if (file->pending == 0) {
            file->bufferStart = file->position;
            file->bufferLength = 0;
        }
        std::memcpy(file->buffer.get() + file->pending, in, wanted);
        file->pending += wanted;
        file->position = end;
        return static_cast<int32_t>(wanted);
    }
    if (!flush(*file)) return -1;
    const size_t done = writeAllAt(file->fd, in, wanted, file->position);
    file->position += static_cast<int64_t>(done);
    // The written range may overlap what the read buffer holds.
    file->bufferLength = 0;
    if (done == 0) return -1;
    return static_cast<int32_t>(done);
}

int64_t QuarnelSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    if (quarnel::failThisCall(QUARNEL_OP_SEEK)) return -1;
    OpenFile* file = table().find(handle);
    if (file == nullptr) return -1;
    const int64_t offset = static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
        static_cast<uint32_t>(offsetLow));
    int64_t base = 0;
    if (origin == QUARNEL_SEEK_CURRENT) {
        base = file->position;
    } else if (origin != QUARNEL_SEEK_START) {
        base = endOrigin(*file, origin);
        if (base < 0) return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    file->position = target;
    return target;
}

int32_t QuarnelOpenHandles(void) { return table().openCount(); }

}  // extern "C"
