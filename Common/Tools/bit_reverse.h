// XBM keeps the leftmost pixel in an element's least significant bit; hosts keep it in the
// most significant one.
#pragma once

#include <array>
#include <cstdint>

namespace xbm {

inline constexpr std::array<uint8_t, 256> kReversedByte = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}();

}  // namespace xbm
