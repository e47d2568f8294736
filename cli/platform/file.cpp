/*
 * Closes a File's stream on demand, reporting failures that its destructor drops.
 */
#include "platform/file.h"

#include <cerrno>

namespace xbmcli::platform {

bool File::close() noexcept {
    // Released first, so that the destructor cannot close it again.
    std::FILE* stream = stream_.release();
    if (stream == nullptr) return true;
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    // Saved because fclose may overwrite errno.
    const int flushErrno = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed) errno = flushErrno;
    return flushed && closed;
}

}  // namespace xbmcli::platform
