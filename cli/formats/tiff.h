// TIFF images through libtiff, the first page, classic or BigTIFF. Bilevel (CCITT Group 3 and
// 4 too), grey and RGB(A) of 8 or 16 bits, palette and 8-bit CMYK images come a scanline at a
// time, colour maps and, for read(), 16-bit samples rounded to 8 bits (readExact gives them
// whole, as the PNG, PNM and PAM readers do): in strips they stream, and in tiles each
// scanline is cut from its row of tiles, decoded once, whole, under what the constructor
// reserves of the conversion's memory. Every other photometric and depth libtiff's RGBA
// interface knows (YCbCr, CIE L*a*b*, 2 or 4 bits, planes, ...) is read in bands, under what
// the constructor reserves for the band and the strip or row of tiles it is decoded from: each
// decoded once, whole, its bands of a few MiB given out of it by the interface's put routine.
// What is reserved is taken at the first row read, so that a reader made only to describe the
// file holds none of it. libtiff's own allocator is held within kMaxLibraryAlloc. libtiff's
// messages become the error's words; it prints nothing. libjpeg's warnings of a
// JPEG-compressed strip or tile (its data corrupt or ending early) go to `damage`
// (formats/damage.h). The rows come as stored; orientation() is the Orientation tag's.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/damage.h"
#include "formats/readers.h"

namespace xbmcli {

class TiffReader : public PixelReader {
public:
    TiffReader(std::FILE* in, image::GatherBudget& memory, Damage& damage);
    ~TiffReader() override;

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;
    [[nodiscard]] uint32_t exactMaxval() const override;
    void readExact(uint8_t* row) override;
    [[nodiscard]] Description description() const override;
    // A bilevel image in strips or tiles (1 bit, one sample, min-is-white or min-is-black;
    // CCITT fax too) gives its scanlines as they are decoded, one bit a pixel, where the threshold
    // makes its black black and its white white (every level but 0 and 256).
    [[nodiscard]] BitRows* oneBit(Threshold threshold) override;
    // How many images (directories) the file holds, its first one read.
    [[nodiscard]] uint32_t pages() const;
    [[nodiscard]] uint32_t orientation() const override { return orientation_; }

    struct State;  // libtiff's handles

private:
    class Bits final : public BitRows {
    public:
        explicit Bits(TiffReader& tiff) : tiff_(tiff) {}
        [[nodiscard]] uint32_t width() const override { return tiff_.width(); }
        [[nodiscard]] uint32_t height() const override { return tiff_.height(); }
        void read(uint8_t* row) override { tiff_.readBits(row); }

    private:
        TiffReader& tiff_;
    };

    void readBits(uint8_t* row);
    void readScanline();
    [[noreturn]] void fail(const char* what) const;
    void checkDamage();
    uint32_t setUpTiles();
    void reserveTileRow(image::GatherBudget& memory);
    void readColourMap();
    void convertScanline(uint8_t* row) const;
    void readBand();
    void putBand(uint8_t* p, size_t planeBytes, uint32_t x, uint32_t columns, int32_t fromskew);
    void loadTileRow(uint32_t tileRow);
    void gatherTileLine();
    void readTileBand();
    void readStripBand();

    Damage& damage_;
    bool damageSaid_ = false;
    std::unique_ptr<State> state_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t channels_ = 3;
    uint32_t bitsPerSample_ = 0;
    uint32_t samplesPerPixel_ = 0;
    uint32_t photometric_ = 0;
    uint32_t orientation_ = 1;
    bool scanlines_ = false;  // read directly, a scanline at a time
    bool associatedAlpha_ = false;
    std::vector<uint8_t> colourMap_;  // palette images: red, green, blue a colour
    uint32_t row_ = 0;
    std::vector<uint8_t> line_;
    std::vector<uint32_t> band_;  // the RGBA interface's rows, from the first band on
    size_t bandWords_ = 0;
    uint32_t bandRows_ = 0;
    uint32_t bandFirst_ = 0;
    uint32_t bandCount_ = 0;
    // The strip or row of tiles decoded: each tile across in turn, and of each each plane the
    // RGBA interface reads one after another.
    bool tiled_ = false;
    uint32_t tileWidth_ = 0;
    uint32_t tilesAcross_ = 1;
    size_t tileRowBytes_ = 0;    // a tile's row, for scanlines made of tiles
    uint32_t rowsPerStrip_ = 0;  // or per tile
    uint32_t stripLoaded_ = UINT32_MAX;
    size_t stripBytes_ = 0;  // a plane's of a strip or tile
    size_t stripGot_ = 0;    // of the strip or row of tiles loaded, the least of its pieces
    size_t scanlineBytes_ = 0;
    uint32_t subsamplingRows_ = 1;  // YCbCr's vertical subsampling: the rows of a block
    uint32_t planes_ = 1;
    std::unique_ptr<uint8_t[]> strip_;
    Bits bits_{*this};
};

}  // namespace xbmcli
