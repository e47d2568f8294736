// A system call that a signal may interrupt before it has done anything reports -1 with errno
// EINTR; it is then made again, as often as that happens. Every POSIX call that may wait (a
// file, a socket, a child) goes through here, so that a handler installed with or without
// SA_RESTART changes no outcome. Not for close(): after EINTR the descriptor is already gone.
#pragma once

#include <cerrno>

namespace xbmbase {

// call() returns a number, negative for a failure whose reason is in errno.
template <typename Call>
[[nodiscard]] auto retryInterrupted(const Call& call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace xbmbase
