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

// Grey bytes, the commonest row: black is every value below one cut, found once a row, and
// eight pixels make a byte of bits without a branch, which the compiler can vectorise.
void thresholdGreyBytes(const uint8_t* s, size_t count, uint32_t maxval, Threshold threshold,
                        uint8_t* bits) {
    uint32_t cut = 0;
    while (cut <= maxval && threshold.grey(cut, maxval)) ++cut;
    const size_t whole = count / 8;
    for (size_t b = 0; b < whole; ++b, s += 8) {
        uint32_t byte = 0;
        for (uint32_t i = 0; i < 8; ++i) byte |= (uint32_t{s[i]} < cut ? 0x80u : 0u) >> i;
        bits[b] = static_cast<uint8_t>(bits[b] | byte);
    }
    for (size_t x = whole * 8; x < count; ++x, ++s) {
        if (uint32_t{*s} < cut) setBlack(bits, x);
    }
}

}  // namespace

void thresholdRow(const uint8_t* samples, size_t count, uint32_t channels, uint32_t maxval,
                  Threshold threshold, uint8_t* bits) {
    if (maxval <= 255 && channels == 1) {
        thresholdGreyBytes(samples, count, maxval, threshold, bits);
        return;
    }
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
