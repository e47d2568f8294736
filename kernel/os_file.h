// The system calls beneath the buffered files of files.cpp, one source per platform
// (os_file_posix.cpp, os_file_win32.cpp). Everything the two platforms share lives above this
// line; below it there is nothing but calls into the system.
#pragma once

#include <cstdint>

namespace quarnel::os {

// Why the last call here that failed on this thread failed, in the system's own code (errno,
// GetLastError()), for QuarnelSystemError: every call below that fails keeps its reason, one that
// succeeds leaves it alone. Per thread, as a handle is: a thread never sees another's failure.
[[nodiscard]] uint32_t lastError() noexcept;
// 0 for a refusal of the kernel's own, so that an older failure's reason is not taken for it.
void setLastError(uint32_t code) noexcept;

// A descriptor on POSIX, a HANDLE on Windows.
using File = std::intptr_t;

enum class Access { read, write, readWrite };

struct OpenRequest {
    Access access = Access::read;
    // Create the file when absent and empty it when present, so that saving over a larger file
    // leaves no tail of it behind.
    bool create = false;
    // A file this open creates refuses writes from then on; an existing file keeps its mode.
    bool readOnlyIfCreated = false;
};

// What the open learnt of the file anyway.
struct Opened {
    bool regular = false;  // an ordinary file on disk, rather than a device or a pipe
    int64_t size = -1;     // of a regular file, -1 where it is not known
};

// False when the name cannot be opened or names a folder.
[[nodiscard]] bool open(const char16_t* name, const OpenRequest& request, File& file,
                        Opened& opened);
void close(File file);

// Counts are at most INT32_MAX. The bytes read at offset, 0 at the end of the file, -1 on failure.
[[nodiscard]] int32_t readAt(File file, void* buffer, uint32_t count, int64_t offset);
// The bytes one call wrote at offset, 0 or -1 when it wrote none.
[[nodiscard]] int32_t writeAt(File file, const void* data, uint32_t count, int64_t offset);

// The file's size now, -1 on failure.
[[nodiscard]] int64_t size(File file);
// Allocates the blocks of [offset, end) without changing the file's size, so that writes into
// them cannot run out of space; false when refused, and always where the system cannot. Its
// refusal keeps no reason: it is expected, and the write that then meets the lack of room
// keeps its own.
[[nodiscard]] bool reserve(File file, int64_t offset, int64_t end);
[[nodiscard]] bool truncate(File file, int64_t size);

inline constexpr int64_t kNoSizeLimit = -1;
// The largest size a write of this process may give a file, or kNoSizeLimit.
[[nodiscard]] int64_t fileSizeLimit();

}  // namespace quarnel::os
