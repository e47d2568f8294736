// Files behind small integer handles. Reads are served from a per-handle buffer so that the
// codec's pattern (read a line's worth, seek back to where the line ended) costs no system call
// while it stays inside the buffer. A read the buffer cannot serve fills it from where that read
// starts, keeping what it already holds from there on, so that a seek back into the read lands
// in the buffer; and the end of a regular file, once a read has met it, is remembered, so that
// reads there cost no system call either.
//
// Writes that extend a regular file are gathered in the same buffer, but only into room the
// file system has already granted: before a write is accepted, the blocks it will land in are
// reserved, so running out of space or quota is reported by the write that meets it, never
// left for the close, which has no result. Gathering starts with the second of a run of small
// writes that follow one another; writes as large as the buffer go to the OS at once, into
// room reserved for them the same way. A file written in one small piece reserves nothing, and
// has nothing to trim. Every write once a reservation is refused goes to the OS at once; where
// the system reserves nothing (Windows), that is every write. A read or a seek from the end sees
// what is gathered, and closing trims what was reserved and not used.
//
// A handle the host lends (QuarnelLend) serves the module's open of the same name: the file
// is opened, stat'ed and read once for its probe and its load. A file the host made without a
// name (QuarnelLendFile) serves the module's create-open of the name it is to be written as,
// so that the save writes into it and the host names it when it is complete.
//
// The system calls themselves are behind os_file.h.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "faults.h"
#include "os_file.h"

namespace {

namespace os = quarnel::os;

constexpr size_t kReadBufferSize = 64 * 1024;

// Room reserved ahead of the gathered writes grows with the file, up to this step.
constexpr int64_t kLargestReservation = 16 * 1024 * 1024;

constexpr int64_t kUnknown = -1;

struct OpenFile {
    os::File file{};
    bool regular = false;
    int64_t position = 0;
    int64_t bufferStart = 0;      // file offset of buffer[0]
    size_t bufferLength = 0;      // bytes in buffer read from the file
    int64_t end = kUnknown;       // where a read found the end of a regular file
    size_t pending = 0;           // bytes in buffer still to be written at bufferStart
    bool gathers = false;         // writes past reservedFrom may wait in the buffer
    int64_t smallEnd = kUnknown;  // where the last write ended, when it was a small one
    int64_t reservedFrom = 0;     // blocks are reserved from here (the size at open)...
    int64_t reservedEnd = 0;      // ...to here
    bool readOnly = false;        // opened for reading only: it may be lent
    int32_t borrowed = 0;         // opens served from it by a loan, not closed yet
    bool lenderCloses = false;    // the system file is the host's: the close leaves it open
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
        const auto top = static_cast<uint32_t>(std::bit_width(biased)) - 1;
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

// A refusal of the kernel's own (a planned failure among them) has no reason of the system's,
// and leaves none of an older failure for QuarnelSystemError to give.
template <typename Result>
Result refused(Result result) noexcept {
    os::setLastError(0);
    return result;
}

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

// What is lent to this thread's next open of `name`, if anything: a handle open for reading,
// or a system file open for writing, which the host made and holds.
struct Loan {
    int32_t handle = -1;
    const char16_t* name = nullptr;
    bool forWriting = false;
    os::File file{};
};

thread_local constinit Loan loan{};

bool sameName(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// What borrow() answers besides a handle.
constexpr int32_t kNotLent = -1;  // opened as without a loan
constexpr int32_t kRefused = -2;  // the open fails: the file is lent, but cannot be served

// An open that makes a file to write: the only one a file lent for writing serves.
bool createsToWrite(int32_t flags) {
    return (flags & QUARNEL_OPEN_CREATE) != 0 &&
           (flags & (QUARNEL_OPEN_WRITE | QUARNEL_OPEN_READ_WRITE)) != 0;
}

// A new handle over the lent system file, which is empty and regular (the host made it so).
int32_t borrowForWriting() {
    const os::File lent = loan.file;
    loan = Loan{};
    auto file = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile);
    if (file) file->buffer.reset(new (std::nothrow) unsigned char[kReadBufferSize]);
    if (!file || !file->buffer) return kRefused;
    file->file = lent;
    file->regular = true;
    file->gathers = true;
    file->lenderCloses = true;
    const int32_t handle = table().add(std::move(file));
    return handle < 0 ? kRefused : handle;
}

// The lent handle, rewound, when the open is the one the loan is for; kNotLent otherwise.
// Either way the loan is over once an open of its name in its mode has asked. A file lent for
// writing is never opened by its name instead: the host names it itself.
int32_t borrow(const char16_t* name, int32_t flags) {
    if (loan.name == nullptr || !sameName(loan.name, name)) return kNotLent;
    if (loan.forWriting) return createsToWrite(flags) ? borrowForWriting() : kNotLent;
    if (loan.handle < 0 || flags != QUARNEL_OPEN_READ) return kNotLent;
    const int32_t handle = std::exchange(loan.handle, -1);
    loan.name = nullptr;
    OpenFile* file = table().find(handle);
    if (file == nullptr || !file->readOnly || file->borrowed == INT32_MAX) return kNotLent;
    ++file->borrowed;
    file->position = 0;
    return handle;
}

os::OpenRequest requestFor(int32_t flags, int32_t permission) {
    os::OpenRequest request;
    if ((flags & QUARNEL_OPEN_READ_WRITE) != 0) {
        request.access = os::Access::readWrite;
    } else if ((flags & QUARNEL_OPEN_WRITE) != 0) {
        request.access = os::Access::write;
    }
    request.create = (flags & QUARNEL_OPEN_CREATE) != 0;
    request.readOnlyIfCreated =
        (permission & QUARNEL_PERMIT_WRITE) == 0 && (permission & QUARNEL_PERMIT_READ) != 0;
    return request;
}

// The bytes written from the start of data, short of count only when the OS refused the rest.
uint32_t writeAllAt(os::File file, const unsigned char* data, uint32_t count, int64_t offset) {
    uint32_t written = 0;
    while (written < count) {
        const int32_t n = os::writeAt(file, data + written, count - written,
                                      offset + static_cast<int64_t>(written));
        if (n <= 0) break;
        written += static_cast<uint32_t>(n);
    }
    return written;
}

// Hands the gathered bytes to the OS; false when it refuses them (they are dropped: the write
// that asked for the flush reports the failure).
bool flush(OpenFile& file) {
    if (file.pending == 0) return true;
    const auto pending = static_cast<uint32_t>(file.pending);
    const bool ok = writeAllAt(file.file, file.buffer.get(), pending, file.bufferStart) == pending;
    file.pending = 0;
    return ok;
}

// True when [offset, end) may be gathered: it lies in the reserved room, or the room can be
// grown to hold it. A refused reservation ends gathering for the handle.
bool reserve(OpenFile& file, int64_t offset, int64_t end) {
    if (offset < file.reservedFrom || offset > file.reservedEnd) return false;
    if (end <= file.reservedEnd) return true;
    const int64_t held = file.reservedEnd - file.reservedFrom;
    int64_t step = std::max<int64_t>(
        end - file.reservedEnd, std::clamp<int64_t>(held, kReadBufferSize, kLargestReservation));
    // A reservation does not meet the process's file size limit; a write past it must, at once.
    const int64_t most = os::fileSizeLimit();
    if (most != os::kNoSizeLimit) {
        if (end > most) {
            file.gathers = false;
            return false;
        }
        step = std::min(step, most - file.reservedEnd);
    }
    if (step > INT64_MAX - file.reservedEnd) return false;
    if (!os::reserve(file.file, file.reservedEnd, file.reservedEnd + step)) {
        file.gathers = false;
        return false;
    }
    file.reservedEnd += step;
    return true;
}

// The file's size for a seek from its end, -1 for that seek failing or any other origin. Out
// of line, so that the seeks the codec makes stay a few instructions.
[[gnu::noinline]] int64_t endOrigin(OpenFile& file, int32_t origin) {
    if (origin != QUARNEL_SEEK_END) return refused(-1);
    if (!flush(file)) return -1;
    // Asking for the size is also how a reader learns that the file has grown.
    file.end = kUnknown;
    return os::size(file.file);
}

// The bytes read at offset, as os::readAt; a short read of a regular file marks its end.
int32_t readAt(OpenFile& file, void* into, uint32_t count, int64_t offset) {
    if (file.end != kUnknown && offset >= file.end) return 0;
    const int32_t n = os::readAt(file.file, into, count, offset);
    if (n >= 0 && static_cast<uint32_t>(n) < count && file.regular) {
        file.end = offset + n;
    }
    return n;
}

// Makes the buffer start at the position, keeping the bytes it holds from there on, and fills
// the rest of it. 1 when it then holds bytes, 0 at the end of the file, -1 for an error.
int refill(OpenFile& file) {
    const int64_t held = file.bufferStart + static_cast<int64_t>(file.bufferLength);
    size_t kept = 0;
    if (file.position >= file.bufferStart && file.position < held) {
        const auto from = static_cast<size_t>(file.position - file.bufferStart);
        kept = file.bufferLength - from;
        std::memmove(file.buffer.get(), file.buffer.get() + from, kept);
    }
    const int32_t n =
        readAt(file, file.buffer.get() + kept, static_cast<uint32_t>(kReadBufferSize - kept),
               file.position + static_cast<int64_t>(kept));
    if (n < 0) {
        // What the buffer held is still the file's.
        if (kept != 0) {
            file.bufferStart = file.position;
            file.bufferLength = kept;
        }
        return -1;
    }
    file.bufferStart = file.position;
    file.bufferLength = kept + static_cast<size_t>(n);
    return file.bufferLength != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t QuarnelOpen(const char16_t* name, int32_t flags, int32_t permission) {
    if (quarnel::failThisCall(QUARNEL_OP_OPEN)) return refused(-1);
    if (name == nullptr || name[0] == 0) return refused(-1);
    if (const int32_t lent = borrow(name, flags); lent != kNotLent) {
        return lent >= 0 ? lent : refused(-1);
    }
    const os::OpenRequest request = requestFor(flags, permission);
    os::File opened{};
    os::Opened facts;
    if (!os::open(name, request, opened, facts)) return -1;
    auto file = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile);
    if (file) file->buffer.reset(new (std::nothrow) unsigned char[kReadBufferSize]);
    if (!file || !file->buffer) {
        os::close(opened);
        return refused(-1);
    }
    file->file = opened;
    file->regular = facts.regular;
    file->readOnly = request.access == os::Access::read && !request.create;
    if (request.access != os::Access::read && facts.regular) {
        // Room is only ever reserved past the size at open.
        file->gathers = facts.size >= 0;
        file->reservedFrom = std::max<int64_t>(facts.size, 0);
        file->reservedEnd = file->reservedFrom;
    }
    const int32_t handle = table().add(std::move(file));
    if (handle < 0) {
        os::close(opened);
        return refused(-1);
    }
    return handle;
}

void QuarnelClose(int32_t handle) {
    if (OpenFile* lent = table().find(handle); lent != nullptr && lent->borrowed > 0) {
        // The borrower's close: the handle stays its lender's.
        --lent->borrowed;
        return;
    }
    auto file = table().remove(handle);
    if (!file) return;
    // The bytes are in reserved room, so only an I/O error can refuse them here; the write
    // that went to the OS at once would not have learnt of one either before the close.
    flush(*file);
    if (file->reservedEnd > file->reservedFrom) {
        // Truncating to the size the file has frees the room reserved beyond it.
        const int64_t size = os::size(file->file);
        if (size >= 0) {
            // A failure leaves the content whole and only the unused room allocated.
            [[maybe_unused]] const bool trimmed = os::truncate(file->file, size);
        }
    }
    if (!file->lenderCloses) os::close(file->file);
}

int32_t QuarnelRead(int32_t handle, void* buffer, uint32_t count) {
    if (quarnel::failThisCall(QUARNEL_OP_READ)) return refused(-1);
    OpenFile* file = table().find(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return refused(-1);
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
        if (wanted - done >= kReadBufferSize) {
            // What the buffer holds from the position first, the rest straight into the caller's
            // memory.
            if (file->position >= file->bufferStart && file->position < end) {
                const auto offset = static_cast<size_t>(file->position - file->bufferStart);
                const size_t n = file->bufferLength - offset;
                std::memcpy(out + done, file->buffer.get() + offset, n);
                done += static_cast<uint32_t>(n);
                file->position += static_cast<int64_t>(n);
                continue;
            }
            const int32_t n = readAt(*file, out + done, wanted - done, file->position);
            if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            if (n == 0) break;
            done += static_cast<uint32_t>(n);
            file->position += n;
            continue;
        }
        if (file->position < file->bufferStart ||
            file->position + static_cast<int64_t>(wanted - done) > end) {
            const int filled = refill(*file);
            if (filled < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
            if (filled == 0) break;
        }
        // The buffer now starts at or before the position and holds all it can of the rest.
        const auto offset = static_cast<size_t>(file->position - file->bufferStart);
        const size_t n = std::min<size_t>(wanted - done, file->bufferLength - offset);
        if (n == 0) break;
        std::memcpy(out + done, file->buffer.get() + offset, n);
        done += static_cast<uint32_t>(n);
        file->position += static_cast<int64_t>(n);
        if (done < wanted) break;  // the end of the file
    }
    return static_cast<int32_t>(done);
}

int32_t QuarnelWrite(int32_t handle, const void* buffer, uint32_t count) {
    OpenFile* file = table().find(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return refused(-1);
    uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    if (quarnel::failThisCall(QUARNEL_OP_WRITE)) {
        wanted = refused(wanted / 2);  // as a full disk would
    }
    if (wanted == 0) return 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    int64_t end = 0;
    if (__builtin_add_overflow(file->position, static_cast<int64_t>(wanted), &end)) {
        return refused(-1);
    }
    // Gathered bytes are contiguous: a write elsewhere first hands them over.
    if (file->pending != 0 &&
        (file->position != file->bufferStart + static_cast<int64_t>(file->pending) ||
         file->pending + wanted > kReadBufferSize)) {
        if (!flush(*file)) return -1;
    }
    // The file may grow past where a read found its end.
    file->end = kUnknown;
    const bool small = wanted < kReadBufferSize;
    const bool follows = file->position == file->smallEnd;
    file->smallEnd = kUnknown;
    if (file->gathers && small && follows && reserve(*file, file->position, end)) {
        if (file->pending == 0) {
            file->bufferStart = file->position;
            file->bufferLength = 0;
        }
        std::memcpy(file->buffer.get() + file->pending, in, wanted);
        file->pending += wanted;
        file->position = end;
        file->smallEnd = end;
        return static_cast<int32_t>(wanted);
    }
    if (!flush(*file)) return -1;
    // A large write that extends the file lands in reserved room as well: blocks the file
    // system has granted before the pages are written cost it less than finding them page by
    // page and again when the file is closed. Where room is refused, the write meets the
    // refusal itself.
    if (file->gathers && !small) (void)reserve(*file, file->position, end);
    const uint32_t done = writeAllAt(file->file, in, wanted, file->position);
    file->position += static_cast<int64_t>(done);
    // The written range may overlap what the read buffer holds.
    file->bufferLength = 0;
    if (done == 0) return -1;
    if (small && done == wanted) file->smallEnd = file->position;
    return static_cast<int32_t>(done);
}

int64_t QuarnelSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    if (quarnel::failThisCall(QUARNEL_OP_SEEK)) return refused(int64_t{-1});
    OpenFile* file = table().find(handle);
    if (file == nullptr) return refused(int64_t{-1});
    const int64_t offset =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                             static_cast<uint32_t>(offsetLow));
    int64_t base = 0;
    if (origin == QUARNEL_SEEK_CURRENT) {
        base = file->position;
    } else if (origin != QUARNEL_SEEK_START) {
        base = endOrigin(*file, origin);
        if (base < 0) return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return refused(int64_t{-1});
    file->position = target;
    return target;
}

int32_t QuarnelAdopt(intptr_t file) {
    if (quarnel::failThisCall(QUARNEL_OP_OPEN)) return refused(-1);
    auto adopted = std::unique_ptr<OpenFile>(new (std::nothrow) OpenFile);
    if (adopted) adopted->buffer.reset(new (std::nothrow) unsigned char[kReadBufferSize]);
    if (!adopted || !adopted->buffer) return refused(-1);
    adopted->file = static_cast<os::File>(file);
    adopted->regular = true;
    adopted->readOnly = true;
    const int32_t handle = table().add(std::move(adopted));
    if (handle < 0) return refused(-1);
    return handle;
}

void QuarnelLend(int32_t handle, const char16_t* name) {
    if (handle < 0 || name == nullptr) {
        loan = Loan{};
        return;
    }
    loan = Loan{handle, name};
}

void QuarnelLendFile(intptr_t file, const char16_t* name) {
    loan = Loan{};
    if (name == nullptr) return;
    loan.name = name;
    loan.forWriting = true;
    loan.file = file;
}

int32_t QuarnelOpenHandles(void) { return table().openCount(); }

uint32_t QuarnelSystemError(void) {
    const uint32_t code = os::lastError();
    os::setLastError(0);
    return code;
}

}  // extern "C"
