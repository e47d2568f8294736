// Whether the codec may write size bytes at ptr. Windows can probe the pages; elsewhere probing
// memory is neither reliable nor safe, so only a null pointer is known to be unwritable.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace xbm {

[[nodiscard]] inline bool isWritable(void* ptr, int64_t size) {
    if (ptr == nullptr || size < 0) return false;
#if defined(_WIN32)
    return size == 0 || IsBadWritePtr(ptr, static_cast<UINT_PTR>(size)) == 0;
#else
    return true;
#endif
}

}  // namespace xbm
