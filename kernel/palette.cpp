/*
 * Stores a bitmap's colours, keeping the first FLT_PALETTE_MAX of a longer list; a count of 0
 * empties it, invalid arguments change nothing.
 */
#include <algorithm>
#include <cstring>

#include "xbmfilter/quarnel.h"

extern "C" void QuarnelSetPalette(BitmapRecord* bitmap, const uint32_t* colors, int32_t count) {
    if (bitmap == nullptr || count < 0 || (count > 0 && colors == nullptr)) return;
    const int32_t kept = std::min<int32_t>(count, FLT_PALETTE_MAX);
    std::memcpy(bitmap->palette, colors, static_cast<size_t>(kept) * sizeof(uint32_t));
    bitmap->paletteCount = kept;
}
