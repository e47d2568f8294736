// PNG images through libspng: any colour type and depth read, one-bit greyscale written. Rows
// stream, except that an interlaced file is gathered whole before its first row can be handed
// on, each pass's pixels kept as the passes deliver them, under a claim on the memory budget of
// everything the header says they will need.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/damage.h"
#include "formats/readers.h"
#include "formats/stream.h"
#include "prepare/pixels.h"
#include "rows/memory.h"
#include "rows/rows.h"

struct spng_ctx;

namespace xbmcli {

struct SpngFree {
    void operator()(spng_ctx* ctx) const noexcept;
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

// The bytes of a stream read before the decoder was made, then the stream.
struct PngResumed {
    std::string head;
    size_t at = 0;
    std::FILE* rest = nullptr;
};

// One Adam7 pass of an interlaced image: the pixels at (x0 + i * dx, y0 + j * dy), as rows of
// its own width, kept as the decoder delivers them.
struct PngPass {
    uint32_t x0, y0, dx, dy;
    uint32_t width, height;
    RowStore rows;

    // Whether image row y holds pixels of this pass, and which of its rows they are.
    [[nodiscard]] const uint8_t* rowFor(uint32_t y) const {
        if (width == 0 || y < y0 || (y - y0) % dy != 0) return nullptr;
        return rows.at((y - y0) / dy);
    }
};

// Reads the header on construction; throws ConvertError for a file that is no PNG image. The
// stream stays the caller's. Samples come as 8 bits: grey (1 channel) for greyscale of up to 8
// bits without transparency, grey and alpha (2) for 16-bit greyscale, RGBA (4) for the rest;
// 16-bit samples rounded, or as they are through readExact().
//
// An interlaced image is gathered whole before its first row, as the passes deliver it: at the
// samples' size, under what the constructor reserves of `memory` for all of it (`memory` must
// outlive the reader); or, for a conversion that takes one-bit rows (`bitsBudget` given, and
// then the rows only through oneBit()), at one bit a pixel, checked against the budget now and
// claimed of it at the first row, which is what the plain conversion holds.
//
// After the last row the rest of the file is read to its IEND chunk, every checksum checked on
// the way (the last image data chunk's too, which the rows did not need): a file that ends
// early or is damaged there goes to `damage` (formats/damage.h), which must outlive the
// reader. A damaged ancillary chunk (text and the like) is skipped, as libspng and libpng do by
// default; a critical one, or the image data before the last row, fails whatever `damage` says.
class PngReader : public PixelReader {
public:
    // `consumed`: the first bytes of a stream that were read from it already.
    PngReader(std::FILE* in, image::GatherBudget& memory, Damage& damage,
              std::string_view consumed = {}, MemoryBudget* bitsBudget = nullptr);
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;
    [[nodiscard]] uint32_t exactMaxval() const override;
    void readExact(uint8_t* row) override;
    // Where `bitsBudget` was given: an interlaced image's passes, gathered at one bit; a
    // one-bit greyscale image's rows as the file holds them, for any threshold but 0 and 256.
    [[nodiscard]] BitRows* oneBit(Threshold threshold) override;
    [[nodiscard]] Description description() const override { return description_; }

private:
    class Bits final : public BitRows {
    public:
        explicit Bits(PngReader& png) : png_(png) {}
        [[nodiscard]] uint32_t width() const override { return png_.width_; }
        [[nodiscard]] uint32_t height() const override { return png_.height_; }
        void read(uint8_t* row) override { png_.readBits(row); }

    private:
        PngReader& png_;
    };

    void nextRow();
    void decoded(int rc);
    void readToEnd();
    void decodePacked(uint8_t* packed);
    void decodeRow(uint8_t* samples, uint32_t firstColumn, uint32_t step, bool exact);
    void gatherInterlaced();
    void readBits(uint8_t* row);
    void assembleBits(uint32_t y, uint8_t* row) const;

    Damage& damage_;
    std::unique_ptr<PngResumed> resumed_;  // outlives the context that reads it
    SpngContext ctx_;
    bool ended_ = false;  // read to its end
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t channels_ = 0;
    bool interlaced_ = false;
    uint32_t row_ = 0;
    int format_ = 0;  // the decoded layout, an spng_format
    Description description_;
    std::vector<uint8_t> decoded_;
    std::vector<PngPass> passes_;  // interlaced files only
    // Where one-bit rows were asked for: a one-bit greyscale image decoded packed, or an
    // interlaced image gathered at one bit.
    MemoryBudget* bitsBudget_;
    bool packed_ = false;
    Threshold threshold_;
    std::string gatherWhat_;
    uint64_t gatherBytes_ = 0;
    MemoryBudget::Claim claim_;
    std::vector<uint8_t> exact_;  // a pass row's samples, as the file holds them
    Bits bits_{*this};
};

// Writes a one-bit greyscale PNG (0 black) row by row. The stream stays the caller's.
class PngWriter : public RowWriter {
public:
    PngWriter(std::FILE* out, int32_t width, int32_t height);

    void write(const uint8_t* row) override;
    void finish() override;

private:
    static int writeBlock(spng_ctx* ctx, void* user, void* data, size_t length);

    BlockOutput out_;  // outlives the context that writes into it
    SpngContext ctx_;
    int32_t width_;
    int32_t height_;
    int32_t row_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace xbmcli
