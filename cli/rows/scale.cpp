/*
 * Enlarges one-bit images by a whole factor: expandRow() repeats the pixels of a row, and the wide
 * row is then handed out or written scale times. ScaledReader spreads the repeats over its calls,
 * while ScaledWriter makes them all in one.
 */
#include "rows/scale.h"

#include <cstring>
#include <limits>
#include <utility>

namespace xbmcli {
namespace {

std::vector<uint8_t> rowOf(int32_t width) {
    return std::vector<uint8_t>(rowBufferSize(rowBytes(width), 1, width));
}

// The width scaled, refused where the size would pass int32.
int32_t scaledWidth(int32_t width, int32_t height, int32_t scale) {
    if (!scaleFits(width, height, scale)) {
        throw ConvertError("scaled by " + std::to_string(scale) + " the image would be too large");
    }
    return width * scale;
}

// Fills rowBytes(width * scale) bytes of `out` with the row `in`, each pixel repeated.
void expandRow(const uint8_t* in, int32_t width, int32_t scale, uint8_t* out) {
    // Cleared first, as only black pixels are set below and the padding has to be 0. At scale 3 a
    // black pixel 1 sets pixels 3, 4 and 5.
    std::memset(out, 0, rowBytes(width * scale));
    const auto s = static_cast<uint32_t>(scale);
    for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
        if (!isBlack(in, x)) continue;
        for (uint32_t k = 0; k < s; ++k) setBlack(out, x * s + k);
    }
}

}  // namespace

bool scaleFits(int32_t width, int32_t height, int32_t scale) {
    const int64_t limit = std::numeric_limits<int32_t>::max();
    return scale >= 1 && static_cast<int64_t>(width) * scale <= limit &&
           static_cast<int64_t>(height) * scale <= limit;
}

ScaledReader::ScaledReader(std::unique_ptr<BitRows> inner, int32_t scale)
    : inner_(std::move(inner)),
      width_(static_cast<int32_t>(inner_->width())),
      height_(static_cast<int32_t>(inner_->height())),
      scale_(scale),
      source_(rowOf(width_)),
      scaled_(rowOf(scaledWidth(width_, height_, scale))) {}

void ScaledReader::read(uint8_t* row) {
    // The inner reader is asked once per scale calls: at scale 3, repeat_ runs 0, 1, 2 and back to
    // 0.
    if (repeat_ == 0) {
        inner_->read(source_.data());
        expandRow(source_.data(), width_, scale_, scaled_.data());
    }
    repeat_ = (repeat_ + 1) % scale_;
    std::memcpy(row, scaled_.data(), scaled_.size());
}

// The height is unknown here, so the check with 1 covers the width alone.
ScaledWriter::ScaledWriter(std::unique_ptr<RowWriter> inner, int32_t width, int32_t scale)
    : inner_(std::move(inner)),
      width_(width),
      scale_(scale),
      scaled_(rowOf(scaledWidth(width, 1, scale))) {}

void ScaledWriter::write(const uint8_t* row) {
    expandRow(row, width_, scale_, scaled_.data());
    for (int32_t k = 0; k < scale_; ++k) inner_->write(scaled_.data());
}

}  // namespace xbmcli
