/*
 * Writes TIFF files with libtiff from a layout and a fill callback, then returns the bytes read
 * back from disk. Both writers open the file and set its tags through one helper; one asks for
 * pixel rows and cuts them into strips or tiles, the other takes each strip's bytes whole. A file
 * that cannot be opened gives an empty string.
 */
#include "support/tiff_maker.h"

#include <algorithm>
#include <cstddef>

#include "support/fixtures.h"

namespace xbmtest {
namespace {

TIFF* opened(const std::string& path, const TiffLayout& layout) {
    TIFF* tiff = TIFFOpen(path.c_str(), layout.mode);
    if (tiff == nullptr) return nullptr;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    // In this and the next optional fields 0 means the tag is not set, which leaves libtiff's
    // default in force.
    if (layout.subsampling != 0) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, layout.subsampling, layout.subsampling);
    }
    if (layout.planarConfig != 0) TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planarConfig);
    if (layout.orientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    if (layout.compression != 0) TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.tileWidth == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileWidth);
        // In a tiled layout rowsPerStrip serves as the tile height.
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.rowsPerStrip);
    }
    return tiff;
}

}  // namespace

std::string tiffOf(const std::string& path, const TiffLayout& layout, const TiffRowFill& fill) {
    TIFF* tiff = opened(path, layout);
    if (tiff == nullptr) return {};
    // Separate planes hold one sample per pixel, so fill is called per plane with a shorter row.
    // Width 10 with three 8-bit samples gives one 30-byte row when interleaved, or three of 10
    // bytes; 10 pixels of a single bit round up to 2 bytes.
    const uint16_t planes = layout.planarConfig == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    const auto bits = static_cast<uint32_t>(layout.bits) * (planes == 1 ? layout.samples : 1u);
    std::vector<uint8_t> row((size_t{layout.width} * bits + 7) / 8);
    if (layout.tileWidth == 0) {
        for (uint16_t s = 0; s < planes; ++s) {
            for (uint32_t y = 0; y < layout.height; ++y) {
                fill(y, s, row);
                TIFFWriteScanline(tiff, row.data(), y, s);
            }
        }
    } else {
        // Tile widths are multiples of 16, so a tile's rows begin at whole bytes of the row.
        const uint32_t down = layout.rowsPerStrip;
        const size_t tileRow = size_t{layout.tileWidth} * bits / 8;
        std::vector<uint8_t> tile(tileRow * down);
        for (uint16_t s = 0; s < planes; ++s) {
            for (uint32_t y0 = 0; y0 < layout.height; y0 += down) {
                for (uint32_t x0 = 0; x0 < layout.width; x0 += layout.tileWidth) {
                    // Edge tiles are stored at full size, so the part beyond the image must not
                    // keep the previous tile's data. At width 20, tile width 16 and 8 bits, the
                    // second tile copies 4 bytes per row and leaves 12 zero.
                    std::fill(tile.begin(), tile.end(), 0);
                    const size_t from = size_t{x0} * bits / 8;
                    const size_t bytes = std::min(tileRow, row.size() - from);
                    for (uint32_t y = y0; y < std::min(layout.height, y0 + down); ++y) {
                        // The whole row is made again for each tile across, so fill must give the
                        // same samples whenever y and s are the same.
                        fill(y, s, row);
                        std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(from), bytes,
                                    tile.begin() + static_cast<std::ptrdiff_t>(tileRow * (y - y0)));
                    }
                    TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, s), tile.data(),
                                         static_cast<tmsize_t>(tile.size()));
                }
            }
        }
    }
    // Closing writes out what libtiff still holds, so it must come before the file is read back.
    TIFFClose(tiff);
    return readFile(path);
}

std::string tiffOfStrips(const std::string& path, const TiffLayout& layout,
                         const TiffStripFill& fill) {
    if (layout.rowsPerStrip == 0) return {};
    TIFF* tiff = opened(path, layout);
    if (tiff == nullptr) return {};
    // Rounds up: height 5 with 2 rows per strip gives 4 / 2 + 1 = 3. Height 0 is handled apart
    // because the unsigned subtraction would wrap.
    const uint32_t strips = layout.height == 0 ? 0 : (layout.height - 1) / layout.rowsPerStrip + 1;
    for (uint32_t strip = 0; strip < strips; ++strip) {
        std::vector<uint8_t> bytes = fill(strip);
        TIFFWriteEncodedStrip(tiff, strip, bytes.data(), static_cast<tmsize_t>(bytes.size()));
    }
    TIFFClose(tiff);
    return readFile(path);
}

}  // namespace xbmtest
