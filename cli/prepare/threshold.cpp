#include "prepare/threshold.h"

#include <cstring>

namespace xbmcli {
namespace {

void setBlack(uint8_t* row, size_t x) {
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
}

template <typename Sample>
void thresholdSamples(const Sample* s, size_t count, uint32_t channels, uint32_t maxval,
                      Threshold threshold, uint8_t* bits) {
    switch (channels) {
        case 1:
            for (size_t x = 0; x < count; ++x) {
                if (threshold.grey(s[x], maxval)) setBlack(bits, x);
            }
            break;
        case 2:
            for (size_t x = 0; x < count; ++x, s += 2) {
                if (threshold.rgba(s[0], s[0], s[0], s[1], maxval)) setBlack(bits, x);
            }
            break;
        case 3:
            for (size_t x = 0; x < count; ++x, s += 3) {
                if (threshold.rgb(s[0], s[1], s[2], maxval)) setBlack(bits, x);
            }
            break;
        default:
            for (size_t x = 0; x < count; ++x, s += 4) {
                if (threshold.rgba(s[0], s[1], s[2], s[3], maxval)) setBlack(bits, x);
            }
            break;
    }
}

}  // namespace

void thresholdRow(const uint8_t* samples, size_t count, uint32_t channels, uint32_t maxval,
                  Threshold threshold, uint8_t* bits) {
    if (maxval <= 255) {
        thresholdSamples(samples, count, channels, maxval, threshold, bits);
        return;
    }
    // Two bytes a sample, at an address that need not suit a uint16_t: copied in runs.
    constexpr size_t kRun = 1024;
    uint16_t run[kRun * 4];
    for (size_t x = 0; x < count; x += kRun) {
        const size_t n = count - x < kRun ? count - x : kRun;
        std::memcpy(run, samples + 2 * x * channels, 2 * n * channels);
        uint8_t* at = bits + x / 8;  // kRun is a whole number of bytes
        thresholdSamples(run, n, channels, maxval, threshold, at);
    }
}

}  // namespace xbmcli
