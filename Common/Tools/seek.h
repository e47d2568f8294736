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

// The codec takes a seek result by its low 32 bits, a negative one as a failure: positions of
// 2 GiB and more are not told apart from failures or from smaller positions.
[[nodiscard]] inline int32_t seekPosition(int64_t result) {
    return static_cast<int32_t>(static_cast<uint32_t>(result));
}

[[nodiscard]] inline bool seekFailed(int64_t result) { return seekPosition(result) < 0; }

}  // namespace xbm
