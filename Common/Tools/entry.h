// The digits of an XBM entry for a host's byte of eight pixels: the module's writer and the
// program's other layouts write the same entries, "0x" and two lower-case hex digits, as X11's
// own bitmaps have them.
#pragma once

#include <array>
#include <cstdint>

#include "Tools/bit_reverse.h"

namespace xbm {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// "0x" and the digits of the byte with its bits in file order: the host's leftmost pixel, in
// the most significant bit, goes to the least significant one.
[[nodiscard]] constexpr std::array<char, 4> entryDigits(uint8_t hostByte) {
    const unsigned v = kReversedByte[hostByte];
    return {'0', 'x', kHexDigits[v >> 4], kHexDigits[v & 15]};
}

}  // namespace xbm
