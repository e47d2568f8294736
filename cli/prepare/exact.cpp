/*
 * Makes black and white rows straight from a reader's samples, at the depth the reader has them.
 * The constructor settles where rows come from: bit rows the reader offers itself, exact samples
 * with their own maximum, or else plain samples up to 255. read and held then follow that choice.
 */
#include <cstring>
#include <string>
#include <vector>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

// The words are those of the converter's readers, whose refusals these are.
class Exact final : public BitRows {
public:
    Exact(PixelRows& source, Threshold threshold)
        : source_(source),
          width_(source.width()),
          height_(source.height()),
          threshold_(threshold),
          bits_(source.oneBit(threshold)) {
        // Checked before the early return below, so the limits hold for a reader's own bit rows
        // too.
        if (width_ == 0 || height_ == 0 || width_ > kMaxSide || height_ > kMaxSide) {
            throw ImageError("an image of " + std::to_string(width_) + " x " +
                             std::to_string(height_) + " pixels cannot be converted");
        }
        // With bit rows at hand no samples are read, so the buffer stays empty and the fields
        // below keep their defaults.
        if (bits_ != nullptr) return;
        channels_ = source.channels();
        if (channels_ < 1 || channels_ > 4) {
            throw ImageError("a reader gave " + std::to_string(channels_) + " channels a pixel");
        }
        const uint32_t exact = source.exactMaxval();
        // An exactMaxval of 0 means there are no exact samples, and read then calls the plain read
        // instead.
        maxval_ = exact != 0 ? exact : 255;
        const uint64_t sampleBytes = maxval_ > 255 ? 2 : 1;
        const uint64_t bytes = uint64_t{width_} * channels_ * sampleBytes;  // below 2^36
        // Compared in 64 bits, before the size is narrowed to size_t.
        if (bytes > kMaxRowBuffer) {
            throw ImageError("an image " + std::to_string(width_) +
                             " pixels wide is wider than xbm converts");
        }
        exact_ = exact != 0;
        samples_.resize(static_cast<size_t>(bytes));
    }

    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    bool holds() const override { return bits_ != nullptr && bits_->holds(); }
    const uint8_t* held(size_t& count) override {
        if (bits_ == nullptr) return BitRows::held(count);
        return bits_->held(count);
    }

    void read(uint8_t* row) override {
        if (bits_ != nullptr) {
            // The threshold is not applied here, as oneBit was given it in the constructor.
            bits_->read(row);
            return;
        }
        // This must agree with the maxval_ chosen in the constructor, which sets both the bytes a
        // sample takes and the scale it is thresholded on.
        if (exact_) {
            source_.readExact(samples_.data());
        } else {
            source_.read(samples_.data());
        }
        std::memset(row, 0, bitRowBytes(width_));
        thresholdRow(samples_.data(), width_, channels_, maxval_, threshold_, row);
    }

private:
    PixelRows& source_;
    uint32_t width_;
    uint32_t height_;
    Threshold threshold_;
    // Null when the reader has no bit rows to offer; never deleted here.
    BitRows* bits_;
    uint32_t channels_ = 0;
    uint32_t maxval_ = 255;
    bool exact_ = false;
    std::vector<uint8_t> samples_;
};

}  // namespace

// The source is held by reference, so it must outlive the rows returned.
std::unique_ptr<BitRows> thresholdedExactly(PixelRows& source, Threshold threshold) {
    return std::make_unique<Exact>(source, threshold);
}

}  // namespace xbmcli::image
