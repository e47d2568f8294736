// Pixels of any reader made one-bit rows through the threshold, for the converter's writers.
#pragma once

#include <memory>
#include <vector>

#include "formats/readers.h"
#include "rows/rows.h"
#include "rows/threshold.h"

namespace xbmcli {

// Grey levels are luma 299/587/114; alpha is composited over white, so transparent is white.
class OneBitRows : public RowReader {
public:
    OneBitRows(std::unique_ptr<PixelReader> pixels, Threshold threshold);

    [[nodiscard]] int32_t width() const override { return width_; }
    [[nodiscard]] int32_t height() const override { return height_; }
    void read(uint8_t* row) override;

private:
    std::unique_ptr<PixelReader> pixels_;
    Threshold threshold_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> samples_;
};

}  // namespace xbmcli
