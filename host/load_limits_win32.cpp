/*
 * Answers the same two memory questions through GlobalMemoryStatusEx, with a fixed figure or the
 * pointer-size bound when the call fails.
 */
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ headers of mingw-w64 define it already
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

#include "load_limits.h"

namespace xbmhost::limits {

uint64_t physicalMemory() {
    constexpr uint64_t kUnknown = std::numeric_limits<uint32_t>::max();
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength is set first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) return kUnknown;
    return status.ullTotalPhys;
}

uint64_t addressableMemory() {
    uint64_t most = std::numeric_limits<uint64_t>::max();
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        most = uint64_t{std::numeric_limits<size_t>::max()} + 1;
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // The virtual total is this process's own address space, which can be smaller than the 4 GiB a
    // 32-bit pointer spans.
    if (GlobalMemoryStatusEx(&status) != 0) most = std::min(most, status.ullTotalVirtual);
    return most;
}

}  // namespace xbmhost::limits
