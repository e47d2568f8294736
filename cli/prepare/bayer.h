// The 8 x 8 Bayer matrix: the ordered dither's pattern, and the one xbm view draws a shrunk
// grey with.
#pragma once

#include <array>
#include <cstdint>

namespace xbmcli::image {

// Each rank 0 to 63 once, each size built from the one half its side, so that the first n
// ranks of any 8 x 8 tile are spread as evenly as a square grid allows.
constexpr std::array<std::array<uint8_t, 8>, 8> bayer() {
    constexpr uint8_t kCorner[2][2] = {{0, 2}, {3, 1}};
    std::array<std::array<uint8_t, 8>, 8> m{};
    for (uint32_t n = 1; n < 8; n *= 2) {
        const auto half = m;
        for (uint32_t y = 0; y < 2 * n; ++y) {
            for (uint32_t x = 0; x < 2 * n; ++x) {
                m[y][x] = static_cast<uint8_t>(4 * half[y % n][x % n] + kCorner[y / n][x / n]);
            }
        }
    }
    return m;
}

}  // namespace xbmcli::image
