/*
 * Joins the image readers to the preparation stages, which pull pixel rows from a source and give
 * one-bit rows. OneBitPixels goes the other way and widens bits to grey bytes, so that one-bit
 * input can enter the same stages. A PreparedRows keeps its source alive for the stages that read
 * it and checks the size they report before any row is asked for.
 */
#include "formats/prepared.h"

#include <limits>
#include <string>
#include <utility>

#include "prepare/pipeline.h"
#include "prepare/stages.h"

namespace xbmcli {

OneBitPixels::OneBitPixels(std::unique_ptr<BitRows> rows) : rows_(std::move(rows)) {
    const auto width = static_cast<int32_t>(rows_->width());  // at most kMaxSide
    bits_.resize(rowBufferSize(rowBytes(width), 1, width));
}

void OneBitPixels::read(uint8_t* row) {
    rows_->read(bits_.data());
    const uint32_t w = width();
    for (uint32_t x = 0; x < w; ++x) row[x] = isBlack(bits_.data(), x) ? 0 : 255;
}

image::Options hintedResize(PixelReader& reader, image::Options options) {
    if (!options.resize) return options;
    // The resize is of the picture turned upright, the hint of the rows as stored.
    const bool across = options.autoOrient && image::uprightTurn(reader.orientation()).transpose;
    const image::Size stored{reader.width(), reader.height()};
    // For a picture stored as 400 x 300 that is turned on its side, the fit is made from 300 x
    // 400. If that gives 150 x 200, the reader is told 200 x 150, in its own stored order.
    const image::Size from = across ? image::Size{stored.height, stored.width} : stored;
    const image::Size to = image::fitSize(from, *options.resize);
    if (across) {
        reader.shrinkHint(to.height, to.width);
    } else {
        reader.shrinkHint(to.width, to.height);
    }
    options.resize = image::Geometry{to.width, to.height, true};
    return options;
}

PreparedRows::PreparedRows(ConversionMemory& memory, std::unique_ptr<image::PixelRows> source,
                           image::Options options)
    : source_(std::move(source)) {
    options.gatherBudget = &memory;
    bits_ = image::prepare(*source_, options);
    checkSize();
}

PreparedRows::PreparedRows(std::unique_ptr<image::PixelRows> source, Threshold threshold,
                           const image::Upright& upright)
    : source_(std::move(source)) {
    // The stage refuses in the words of the readers, as one of their own refusals.
    try {
        bits_ = image::prepare(*source_, threshold, upright);
    } catch (const image::ImageError& e) {
        throw ConvertError(e.what());
    }
    checkSize();
}

// Needs bits_ to be set, so the constructors call it last. It tests the size after preparation,
// which can differ from the source's.
void PreparedRows::checkSize() const {
    constexpr auto kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (bits_->width() == 0 || bits_->height() == 0 || bits_->width() > kMax ||
        bits_->height() > kMax) {
        throw ConvertError("an image of " + std::to_string(bits_->width()) + " x " +
                           std::to_string(bits_->height()) + " pixels cannot be converted");
    }
}

}  // namespace xbmcli
