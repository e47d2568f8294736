#include <algorithm>
#include <cstring>
#include <vector>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

class Extent final : public GreyRows {
public:
    Extent(std::unique_ptr<GreyRows> in, Size size, uint8_t background)
        : in_(std::move(in)),
          from_{in_->width(), in_->height()},
          to_(size),
          background_(background) {
        if (to_.width >= from_.width) {
            padX_ = extentShift(to_.width, from_.width);
        } else {
            cropX_ = extentShift(from_.width, to_.width);
        }
        if (to_.height >= from_.height) {
            padY_ = extentShift(to_.height, from_.height);
        } else {
            cropY_ = extentShift(from_.height, to_.height);
        }
        copied_ = std::min(from_.width - cropX_, to_.width - padX_);
        line_.resize(std::max<size_t>(1, rowBuffer(from_.width, 1)));
    }

    uint32_t width() const override { return to_.width; }
    uint32_t height() const override { return to_.height; }

    void read(uint8_t* row) override {
        if (next_ == to_.height) readPastTheEnd();
        const uint32_t y = next_++;
        if (y < padY_ || y - padY_ >= from_.height) {
            std::memset(row, background_, to_.width);
            return;
        }
        while (taken_ < cropY_) take();
        take();
        std::memset(row, background_, padX_);
        std::memcpy(row + padX_, line_.data() + cropX_, copied_);
        std::memset(row + padX_ + copied_, background_, to_.width - padX_ - copied_);
        // The rows cropped off the bottom are read too: a reader finds damage in a file, or a
        // PNG file's end missing, only as far as its rows are read.
        if (next_ == to_.height) {
            while (taken_ < from_.height) take();
        }
    }

private:
    void take() {
        in_->read(line_.data());
        ++taken_;
    }

    std::unique_ptr<GreyRows> in_;
    Size from_;
    Size to_;
    uint8_t background_;
    uint32_t padX_ = 0;
    uint32_t cropX_ = 0;
    uint32_t padY_ = 0;
    uint32_t cropY_ = 0;
    uint32_t copied_ = 0;
    uint32_t taken_ = 0;  // rows read of the source
    uint32_t next_ = 0;
    std::vector<uint8_t> line_;
};

}  // namespace

// The source's middle pixel (at half its side, rounded down) lands on the extent's, as
// ImageMagick's -gravity center -extent places it: with an odd difference the pixel padded
// or cropped beyond the even share is on the left (top) when the shorter of the two sides
// is odd, on the right (bottom) when it is even.
uint32_t extentShift(uint32_t outer, uint32_t inner) { return outer / 2 - inner / 2; }

std::unique_ptr<GreyRows> extended(std::unique_ptr<GreyRows> in, Size size, uint8_t background) {
    if (size == Size{in->width(), in->height()}) return in;
    if (size.width > kMaxSide || size.height > kMaxSide) {
        throw ImageError("an extent wider or taller than " + std::to_string(kMaxSide) + " pixels");
    }
    return std::make_unique<Extent>(std::move(in), size, background);
}

}  // namespace xbmcli::image
