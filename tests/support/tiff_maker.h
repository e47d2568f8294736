// TIFF files made by libtiff's own encoder, for the suites' fixtures: where the build finds
// libtiff through pkg-config (target xbm_tiff_maker), not in the Windows cross build.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xbmtest {

// How the file is laid out; a tag left 0 is not written. The rows of a strip or tile are
// always given.
struct TiffLayout {
    uint32_t width;
    uint32_t height;
    int bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planarConfig = 0;  // PLANARCONFIG_CONTIG or _SEPARATE
    uint16_t compression = 0;   // COMPRESSION_NONE when 0
    uint32_t rowsPerStrip = 0;  // the strips' rows, or the tiles' with a tile width
    uint32_t tileWidth = 0;     // 0: in strips
    uint16_t orientation = 0;   // 1 to 8
    uint16_t subsampling = 0;   // YCbCr's, the same across and down
    const char* mode = "w";     // TIFFOpen's ("w8b": BigTIFF, big-endian, ...)
};

// Fills the bytes of row y of a plane (0 where the samples are together), packed, the whole
// width.
using TiffRowFill = std::function<void(uint32_t y, uint16_t plane, std::vector<uint8_t>& row)>;
// The bytes of a strip as they are before compression.
using TiffStripFill = std::function<std::vector<uint8_t>(uint32_t strip)>;

// The file made at the path of rows (as scanlines, or cut into tiles), and its bytes; empty
// where libtiff could not open it.
[[nodiscard]] std::string tiffOf(const std::string& path, const TiffLayout& layout,
                                 const TiffRowFill& fill);
// The same of whole strips, as many as the rows take.
[[nodiscard]] std::string tiffOfStrips(const std::string& path, const TiffLayout& layout,
                                       const TiffStripFill& fill);

}  // namespace xbmtest
