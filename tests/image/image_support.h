// Pictures held whole, as sources for the stages and as what the tests read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prepare/pixels.h"

namespace imagetest {

using xbmcli::BitRows;
using xbmcli::image::GreyRows;
using xbmcli::image::PixelRows;

// One byte a pixel (grey, or 1 for black), rows top to bottom.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> v;

    [[nodiscard]] uint8_t at(uint32_t x, uint32_t y) const {
        return v[static_cast<size_t>(y) * width + x];
    }
    bool operator==(const Picture&) const = default;
};

// "3 x 2 {10 20 30 / 40 50 60}", for failure messages.
[[nodiscard]] std::string show(const Picture& p);

// Samples of `channels` bytes a pixel, handed out a row at a time.
class Samples final : public PixelRows {
public:
    Samples(uint32_t width, uint32_t height, uint32_t channels, std::vector<uint8_t> samples);
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;

private:
    uint32_t width_;
    uint32_t height_;
    uint32_t channels_;
    std::vector<uint8_t> samples_;
    uint32_t next_ = 0;
};

// A grey picture as the rows of a stage.
[[nodiscard]] std::unique_ptr<GreyRows> greySource(const Picture& p);

// Every row, checked: as many as height() and no more; bits past the width 0.
[[nodiscard]] Picture readGrey(GreyRows& rows);
[[nodiscard]] Picture readBits(BitRows& rows);

[[nodiscard]] Picture flat(uint32_t width, uint32_t height, uint8_t grey);

// The share of pixels that are 0 (white, in a one-bit picture).
[[nodiscard]] double whiteShare(const Picture& bits);

}  // namespace imagetest
