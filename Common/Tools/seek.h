// Seeking through the kernel, whose offsets come in two 32-bit halves.
#pragma once

#include <cstdint>

#include "xbmfilter/quarnel.h"

namespace xbm {

[[nodiscard]] inline int64_t seek(int32_t handle, int64_t offset, int32_t origin) {
    const auto bits = static_cast<uint64_t>(offset);
    return QuarnelSeek(handle, static_cast<int32_t>(static_cast<uint32_t>(bits)),
                       static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)), origin);
}

// Positions are carried in 64 bits: a file of 2 GiB or more, which the writer produces, reads
// back. A result is a failure only when it is negative as a 64-bit value.
[[nodiscard]] inline bool seekFailed(int64_t result) { return result < 0; }

}  // namespace xbm
