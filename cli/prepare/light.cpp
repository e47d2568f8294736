#include "prepare/light.h"

#include <array>
#include <cmath>

namespace xbmcli::image {

namespace {

double decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

constexpr uint32_t kBuckets = 4096;

struct Tables {
    std::array<float, 256> linear{};
    // boundary[b]: the least light that encodes to b or more (the light halfway between
    // b - 1 and b on the sRGB scale); boundary[0] is unused.
    std::array<double, 256> boundary{};
    // bucket[i]: the byte of the light i / kBuckets, a lower bound for the bucket's lights.
    std::array<uint8_t, kBuckets> bucket{};

    Tables() {
        for (uint32_t b = 0; b < 256; ++b) {
            linear[b] = static_cast<float>(decode(b / 255.0));
            boundary[b] = b == 0 ? 0.0 : decode((b - 0.5) / 255.0);
        }
        uint32_t b = 0;
        for (uint32_t i = 0; i < kBuckets; ++i) {
            const double light = static_cast<double>(i) / kBuckets;
            while (b < 255 && light >= boundary[b + 1]) ++b;
            bucket[i] = static_cast<uint8_t>(b);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

float toLinear(uint8_t grey) { return tables().linear[grey]; }

uint8_t fromLinear(double light) {
    const Tables& t = tables();
    if (!(light > 0.0)) return 0;  // NaN too
    if (light >= 1.0) return 255;
    uint32_t b = t.bucket[static_cast<uint32_t>(light * kBuckets)];
    // A bucket spans less than two bytes even where the curve is steepest, near black.
    while (b < 255 && light >= t.boundary[b + 1]) ++b;
    return static_cast<uint8_t>(b);
}

}  // namespace xbmcli::image
