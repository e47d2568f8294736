// JPEG images through libjpeg-turbo, a scanline at a time: grey; colour stored as YCbCr given
// as its Y alone, one grey channel (what every conversion makes of a colour is its luma, which
// Y is, and the chroma planes then cost no decoding); colour stored as RGB, and CMYK or YCCK
// made RGB. A file of several scans (a progressive one) is gathered by the library itself, as
// coefficients, under what the constructor reserves of the conversion's memory for them, which
// is what libjpeg may then take for them (kMaxLibraryAlloc bounds the rest of its work); an
// image of more than XBM_JPEG_MAX_SCANS scans is refused as it is read, and one whose file is
// too small for a bit a block of what its header declares is damaged before anything is held.
// shrinkHint asks the library to decode at 1/2, 1/4 or 1/8 of the size. libjpeg's warnings of
// corrupt data, or of data that ends early, go to `damage` (formats/damage.h): refused at the
// first, or accepted and said once the last row is read. orientation() is the EXIF block's
// (APP1), read by exifOrientation.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/damage.h"
#include "formats/jpeg_glue.h"
#include "formats/readers.h"

namespace xbmcli {

struct JpegFree {
    void operator()(xbm_jpeg* jpeg) const noexcept { xbm_jpeg_free(jpeg); }
};

class JpegReader : public PixelReader {
public:
    JpegReader(std::FILE* in, image::GatherBudget& memory, Damage& damage);

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return cmyk_ ? 3 : components_; }
    void read(uint8_t* row) override;
    [[nodiscard]] Description description() const override;
    void shrinkHint(uint32_t targetWidth, uint32_t targetHeight) override;
    [[nodiscard]] uint32_t orientation() const override { return orientation_; }

private:
    [[nodiscard]] static std::string damaged(const char* words);
    [[noreturn]] void fail() const;
    void refuseTooFewBytes(std::FILE* in);
    void start();
    void rowRead();

    Damage& damage_;
    std::unique_ptr<xbm_jpeg, JpegFree> jpeg_;
    xbm_jpeg_header header_{};
    unsigned denominator_ = 1;
    bool started_ = false;
    bool cmyk_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t components_ = 0;
    uint32_t row_ = 0;
    uint32_t orientation_ = 1;
    std::vector<uint8_t> samples_;  // CMYK rows, before they are made RGB
};

}  // namespace xbmcli
