// Grey and colour samples made one bit: where pixels turn black, for the plain conversion's
// one stage, which compares the samples as the file holds them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xbmcli {

// A pixel is black when its grey level, on a scale of 0 to 255, is below the level (0 keeps
// every pixel white, 256 makes every pixel black). Comparisons are exact for any maximum
// sample value.
class Threshold {
public:
    static constexpr int kDefault = 128;
    static constexpr int kMax = 256;

    Threshold() : Threshold(kDefault) {}
    explicit Threshold(int level) : level_(static_cast<uint64_t>(level)) {}

    [[nodiscard]] bool grey(uint32_t value, uint32_t maxval) const {
        return static_cast<uint64_t>(value) * 255u < level_ * maxval;
    }
    // Luma weights 299, 587, 114 per thousand.
    [[nodiscard]] bool rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t maxval) const {
        return luma(r, g, b) * 255u < level_ * maxval * 1000u;
    }
    // Composited over white, so that a transparent pixel is white.
    [[nodiscard]] bool rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t maxval) const {
        const uint64_t m = maxval;
        const uint64_t over = luma(r, g, b) * a + 1000u * m * (m - a);
        return over * 255u < level_ * m * m * 1000u;
    }

private:
    static uint64_t luma(uint32_t r, uint32_t g, uint32_t b) {
        return 299u * static_cast<uint64_t>(r) + 587u * static_cast<uint64_t>(g) +
               114u * static_cast<uint64_t>(b);
    }
    uint64_t level_;
};

// `count` pixels of `channels` samples each (1 grey, 2 grey and alpha, 3 red green blue,
// 4 red green blue alpha) of 0 to maxval, a byte a sample where maxval is at most 255 and two
// (host order) above it, made bits 0 to count - 1 of `bits`, which were clear.
void thresholdRow(const uint8_t* samples, size_t count, uint32_t channels, uint32_t maxval,
                  Threshold threshold, uint8_t* bits);

}  // namespace xbmcli
