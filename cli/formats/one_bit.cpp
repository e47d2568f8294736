/*
 * Makes one-bit rows from a reader of 8-bit samples: each read() pulls one row into samples_, puts
 * every pixel to the threshold and sets the bits of the black ones. The constructor checks the
 * size and channel count once, and read() relies on both.
 */
#include "formats/one_bit.h"

#include <cstring>
#include <limits>
#include <string>

namespace xbmcli {

OneBitRows::OneBitRows(std::unique_ptr<PixelReader> pixels, Threshold threshold)
    : pixels_(std::move(pixels)), threshold_(threshold) {
    // The size is taken once and the buffer made to fit it, so the reader's size must be settled,
    // shrinkHint() included, before it is handed over.
    const uint32_t w = pixels_->width();
    const uint32_t h = pixels_->height();
    constexpr auto kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (w == 0 || h == 0 || w > kMax || h > kMax) {
        throw ConvertError("an image of " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels cannot be converted");
    }
    const uint32_t channels = pixels_->channels();
    if (channels < 1 || channels > 4) {
        throw ConvertError("a reader gave " + std::to_string(channels) + " channels a pixel");
    }
    width_ = static_cast<int32_t>(w);
    height_ = static_cast<int32_t>(h);
    samples_.resize(rowBufferSize(w, channels, width_));
}

void OneBitRows::read(uint8_t* row) {
    pixels_->read(samples_.data());
    const auto w = static_cast<uint32_t>(width_);
    // setBlack() only adds bits, so the row has to start all white.
    std::memset(row, 0, rowBytes(width_));
    const uint8_t* p = samples_.data();
    switch (pixels_->channels()) {
        case 1:
            for (uint32_t x = 0; x < w; ++x) {
                if (threshold_.grey(p[x], 255)) setBlack(row, x);
            }
            break;
        case 2:
            for (uint32_t x = 0; x < w; ++x, p += 2) {
                if (threshold_.rgba(p[0], p[0], p[0], p[1], 255)) setBlack(row, x);
            }
            break;
        case 3:
            for (uint32_t x = 0; x < w; ++x, p += 3) {
                if (threshold_.rgb(p[0], p[1], p[2], 255)) setBlack(row, x);
            }
            break;
        // Four channels: the constructor refused any other count.
        default:
            for (uint32_t x = 0; x < w; ++x, p += 4) {
                if (threshold_.rgba(p[0], p[1], p[2], p[3], 255)) setBlack(row, x);
            }
            break;
    }
}

}  // namespace xbmcli
