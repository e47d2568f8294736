// Images enlarged by a whole factor, each pixel becoming scale x scale pixels: rows scaled
// as a reader hands them out or as a writer takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rows/rows.h"

namespace xbmcli {

// The factor must keep the size within int32.
[[nodiscard]] bool scaleFits(int32_t width, int32_t height, int32_t scale);

class ScaledReader : public BitRows {
public:
    // The scaled size must fit (scaleFits).
    ScaledReader(std::unique_ptr<BitRows> inner, int32_t scale);
    [[nodiscard]] uint32_t width() const override { return static_cast<uint32_t>(width_ * scale_); }
    [[nodiscard]] uint32_t height() const override {
        return static_cast<uint32_t>(height_ * scale_);
    }
    void read(uint8_t* row) override;

private:
    std::unique_ptr<BitRows> inner_;
    int32_t width_;  // the inner reader's, at most kMaxSide
    int32_t height_;
    int32_t scale_;
    int32_t repeat_ = 0;
    std::vector<uint8_t> source_;
    std::vector<uint8_t> scaled_;
};

// Takes rows of the unscaled width; `inner` is given the scaled ones.
class ScaledWriter : public RowWriter {
public:
    ScaledWriter(std::unique_ptr<RowWriter> inner, int32_t width, int32_t scale);
    void write(const uint8_t* row) override;
    void finish() override { inner_->finish(); }

private:
    std::unique_ptr<RowWriter> inner_;
    int32_t width_;
    int32_t scale_;
    std::vector<uint8_t> scaled_;
};

}  // namespace xbmcli
