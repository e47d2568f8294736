// WebP images through libwebp, lossy and lossless, with alpha. The library decodes a whole
// picture into one buffer, so the image is gathered (at 3 or 4 bytes a pixel) before the first
// row, under what the constructor reserves of the conversion's memory for it and for what the
// library keeps of the whole picture as it decodes; the file itself is fed to it in blocks.
#pragma once

#include <cstdio>
#include <vector>

#include "formats/readers.h"

namespace xbmcli {

class WebpReader : public PixelReader {
public:
    WebpReader(std::FILE* in, image::GatherBudget& memory);

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;
    [[nodiscard]] Description description() const override;

private:
    void decode();

    std::FILE* in_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t channels_ = 3;
    uint32_t row_ = 0;
    std::vector<uint8_t> head_;  // the file's first block, read for the header
    size_t imageBytes_ = 0;      // reserved, with the library's own
    ZeroedBytes image_;          // the decoded picture
};

}  // namespace xbmcli
