// The bounds on what Module::load holds, and what the system says of its memory, which they are
// drawn from (load_limits_posix.cpp, load_limits_win32.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "xbmfilter/filterhost.h"

namespace xbmhost::limits {

// What this machine could hold at most: a bitmap larger than that is refused before any
// allocation is tried.
[[nodiscard]] uint64_t physicalMemory();
// The most this process may map, where a resource limit or the address space says so.
[[nodiscard]] uint64_t addressableMemory();

// The rows of a bitmap of that size: rowBytes x height, or nothing past 64 bits.
[[nodiscard]] std::optional<uint64_t> bitmapBytes(int32_t width, int32_t height);
// "an image of W x H pixels"
[[nodiscard]] std::string sizeWords(const ImageInfo& info);
// A probed size that load() must not allocate, with words that name the bound it passes.
[[nodiscard]] std::optional<Status> beyond(const ImageInfo& info, const Limits& limits);

}  // namespace xbmhost::limits
