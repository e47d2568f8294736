// The shape of a one-bit image as the codec and the entry points count it.
#pragma once

#include <cstdint>

#include "xbmfilter/filter.h"

namespace xbm {

// Eight pixels to a byte, the last byte of a row padded. A negative width rounds toward zero, so
// that -7 to -1 take no bytes; in 64 bits no int32_t width can overflow the sum.
[[nodiscard]] constexpr int64_t bytesPerRow(int32_t width) {
    return (static_cast<int64_t>(width) + 7) / 8;
}

// Rows run along the width for orientations 5 to 8.
[[nodiscard]] inline int32_t lineCount(const BitmapRecord& bitmap) {
    return bitmap.orientation >= 5 && bitmap.orientation <= 8 ? bitmap.width : bitmap.height;
}

}  // namespace xbm
