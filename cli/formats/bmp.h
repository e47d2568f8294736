// BMP images, by code of our own: Debian has no well-kept library for BMP alone (the readers
// there come inside whole imaging toolkits), and the format is small enough to read with
// every size checked. 1, 4 and 8 bits through a palette, 16 bits (5-5-5, or bit fields such as
// 5-6-5), 24 and 32 bits (alpha where bit fields give it), RLE4 and RLE8; Windows headers of
// every version and the OS/2 ones.
//
// Uncompressed rows stream in either order: a bottom-up file is read by seeking to each row.
// Run-length coded files are bottom-up by definition and may skip pixels and rows, so they
// are gathered first, at a byte a pixel, under what the constructor reserves of the
// conversion's memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "formats/readers.h"

namespace xbmcli {

class BmpReader : public PixelReader {
public:
    BmpReader(std::FILE* in, image::GatherBudget& memory);

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;
    [[nodiscard]] Description description() const override;

    // A field of a 16- or 32-bit pixel.
    struct Mask {
        uint32_t mask = 0;
        uint32_t shift = 0;
        uint32_t max = 0;  // the field's largest value
    };

private:
    void readHeader(image::GatherBudget& memory);
    void readPalette(uint32_t headerSize, uint32_t paletteEntries, uint64_t paletteStart);
    void gatherRunLengths();
    void expandIndices(const uint8_t* indices, uint8_t* out) const;
    void expandRaw(uint8_t* out) const;
    [[noreturn]] void endsEarly() const;

    std::FILE* in_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool topDown_ = false;
    uint32_t bits_ = 0;
    uint32_t compression_ = 0;
    uint64_t dataOffset_ = 0;
    uint64_t stride_ = 0;
    uint32_t channels_ = 3;
    bool alpha_ = false;
    bool greyPalette_ = false;
    std::array<Mask, 4> masks_{};             // red, green, blue, alpha
    std::array<uint8_t, 3 * 256> palette_{};  // red, green, blue; entries past the file's black
    uint32_t paletteEntries_ = 0;
    uint32_t row_ = 0;
    int64_t nextFileRow_ = -1;  // where the stream is, in file rows; -1 unknown
    std::vector<uint8_t> raw_;
    size_t indexBytes_ = 0;  // reserved
    ZeroedBytes indices_;    // run-length coded files only, top row first
};

}  // namespace xbmcli
