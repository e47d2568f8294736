/*
 * Turns a reader's rows of one to four channels into one grey byte a pixel, laying pixels with
 * alpha over the background's grey. Sums are kept in thousandths and divided once, rounding down.
 * The source is held by reference and must outlive the stage, which pulls one row from it for each
 * row read.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

class Grey final : public GreyRows {
public:
    Grey(PixelRows& source, Colour background)
        : source_(source),
          width_(source.width()),
          height_(source.height()),
          channels_(source.channels()),
          under_(background.luma()) {
        // read relies on this: its default case takes whatever is not 1, 2 or 3 to be four
        // channels.
        if (channels_ < 1 || channels_ > 4) {
            throw ImageError("an image of " + std::to_string(channels_) +
                             " channels is not grey, grey and alpha, RGB or RGBA");
        }
        if (width_ > kMaxSide || height_ > kMaxSide) {
            throw ImageError("an image of " + std::to_string(width_) + " x " +
                             std::to_string(height_) + " pixels is larger than " +
                             std::to_string(kMaxSide) + " a side");
        }
        samples_.resize(std::max<size_t>(1, rowBuffer(width_, channels_)));
    }

    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }

    void read(uint8_t* row) override {
        // Tested before the source is touched, so its rows are counted against the height taken at
        // the start.
        if (next_ == height_) readPastTheEnd();
        ++next_;
        source_.read(samples_.data());
        const uint8_t* s = samples_.data();
        switch (channels_) {
            case 1:
                for (uint32_t x = 0; x < width_; ++x) row[x] = s[x];
                break;
            case 2:
                // The luma weights add up to 1000, so a grey sample times 1000 is on the same
                // scale as luma.
                for (uint32_t x = 0; x < width_; ++x, s += 2) row[x] = over(1000u * s[0], s[1]);
                break;
            case 3:
                for (uint32_t x = 0; x < width_; ++x, s += 3) {
                    row[x] = static_cast<uint8_t>(luma(s) / 1000u);
                }
                break;
            default:
                for (uint32_t x = 0; x < width_; ++x, s += 4) row[x] = over(luma(s), s[3]);
                break;
        }
    }

private:
    static uint32_t luma(const uint8_t* rgb) {
        // At most 255000, for white. Pure red gives 76245, which becomes grey 76.
        return 299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2];
    }

    // Compositing and the luma weights are both linear in the stored values, so the grey of
    // the composite is the composite of the greys, and rounding once keeps it exact.
    [[nodiscard]] uint8_t over(uint32_t luma, uint32_t alpha) const {
        // The sum is at most 255000 * 255 = 65025000, well within 32 bits. Grey 100 at alpha 128
        // over white is (12800000 + 32385000) / 255000, so 177.
        return static_cast<uint8_t>((luma * alpha + under_ * (255u - alpha)) / 255000u);
    }

    PixelRows& source_;
    uint32_t width_;
    uint32_t height_;
    uint32_t channels_;
    // The background's luma, which over needs in thousandths like the pixel's own.
    uint32_t under_;
    uint32_t next_ = 0;
    std::vector<uint8_t> samples_;
};

}  // namespace

std::unique_ptr<GreyRows> greyRows(PixelRows& source, Colour background) {
    return std::make_unique<Grey>(source, background);
}

}  // namespace xbmcli::image
