// An image's pixels made one-bit rows through image preparation (background, resize, extent,
// orientation, threshold or dither, invert), or through the threshold alone where none is
// asked, for the converter's writers; and one-bit rows as grey pixels, so that an XBM file goes
// through the same preparation.
#pragma once

#include <memory>
#include <vector>

#include "formats/readers.h"
#include "prepare/options.h"
#include "prepare/pipeline.h"
#include "prepare/pixels.h"
#include "rows/memory.h"
#include "rows/rows.h"

namespace xbmcli {

// One-bit rows as one grey channel: 0 for black, 255 for white.
class OneBitPixels : public image::PixelRows {
public:
    explicit OneBitPixels(std::unique_ptr<BitRows> rows);

    [[nodiscard]] uint32_t width() const override { return rows_->width(); }
    [[nodiscard]] uint32_t height() const override { return rows_->height(); }
    [[nodiscard]] uint32_t channels() const override { return 1; }
    void read(uint8_t* row) override;

private:
    std::unique_ptr<BitRows> rows_;
    std::vector<uint8_t> bits_;
};

// The options with a resize made exact: the size it gives the reader's image (turned upright
// first where the options and its Orientation tag ask), which the reader is first told so
// that it may decode smaller (a JPEG at 1/2, 1/4 or 1/8).
[[nodiscard]] image::Options hintedResize(PixelReader& reader, image::Options options);

// The prepared rows, owning the source; what the stages gather is reserved from `memory`, the
// conversion's, as they are made. `memory` must outlive the rows. Throws ConvertError,
// image::ImageError.
class PreparedRows : public BitRows {
public:
    PreparedRows(ConversionMemory& memory, std::unique_ptr<image::PixelRows> source,
                 image::Options options);
    // The same as a conversion that asks for no preparation reads them: through the pipeline of
    // one stage, the threshold, and the turn upright that `upright` asks for a source whose
    // Orientation tag asks it (image::prepare(source, threshold, upright)). Throws ConvertError.
    PreparedRows(std::unique_ptr<image::PixelRows> source, Threshold threshold,
                 const image::Upright& upright = {});

    [[nodiscard]] uint32_t width() const override { return bits_->width(); }
    [[nodiscard]] uint32_t height() const override { return bits_->height(); }
    void read(uint8_t* row) override { bits_->read(row); }
    [[nodiscard]] bool holds() const override { return bits_->holds(); }
    [[nodiscard]] const uint8_t* held(size_t& count) override { return bits_->held(count); }

private:
    void checkSize() const;

    // Released in the reverse order: the stages, then the source they read.
    std::unique_ptr<image::PixelRows> source_;
    std::unique_ptr<BitRows> bits_;
};

}  // namespace xbmcli
