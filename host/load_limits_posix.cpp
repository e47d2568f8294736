/*
 * Asks a POSIX system for its physical memory and for the tightest bound on what this process may
 * map. A query that fails does not stop the caller: the first falls back to a fixed figure, the
 * second leaves its bound as it was.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "load_limits.h"
#include "xbmbase/checked.h"

namespace xbmhost::limits {

uint64_t physicalMemory() {
    constexpr uint64_t kUnknown = std::numeric_limits<uint32_t>::max();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kUnknown;
    return xbmbase::checkedMul(static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize))
        .value_or(kUnknown);
}

uint64_t addressableMemory() {
    uint64_t most = std::numeric_limits<uint64_t>::max();
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        // Widened before adding, since size_t's maximum plus 1 would wrap to 0.
        most = uint64_t{std::numeric_limits<size_t>::max()} + 1;
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            most = std::min(most, static_cast<uint64_t>(limit.rlim_cur));
        }
    }
    return most;
}

}  // namespace xbmhost::limits
