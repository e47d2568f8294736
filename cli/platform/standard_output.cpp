/*
 * Keeps the errno of the first failed write to standard output in an atomic, and turns it into
 * words once the final flush has shown whether everything arrived.
 */
#include "platform/standard_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace xbmcli::platform {
namespace {

std::atomic<int> standardOutputErrno{0};

}  // namespace

void noteWrite(std::FILE* stream, bool written) {
    if (!written && stream == stdout) {
        int expected = 0;
        standardOutputErrno.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
}

bool flushStandardOutput(std::string& why) {
    const bool flushed = std::fflush(stdout) == 0;
    noteWrite(stdout, flushed);
    // The stream's error flag also reveals an earlier write that failed.
    if (flushed && !std::ferror(stdout)) return true;
    const int error = standardOutputErrno.load();
    why = std::strerror(error != 0 ? error : EIO);
    return false;
}

}  // namespace xbmcli::platform
