// PNG images through libspng: any colour type and depth read and reduced to one bit, one-bit
// greyscale written. Rows stream, except that an interlaced file is gathered whole before its
// first row can be handed on: each pass's pixels at one bit each, kept as the passes deliver
// them, under a claim on the memory budget of everything the header says they will need.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/readers.h"
#include "formats/stream.h"
#include "prepare/pixels.h"
#include "rows/memory.h"
#include "rows/rows.h"
#include "rows/threshold.h"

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

// Reads the header on construction; throws ConvertError for a file that is no PNG image, or
// whose gathered image would be larger than the whole budget. The stream and the budget stay
// the caller's. Transparent pixels count as white.
class PngReader : public RowReader {
public:
    // `consumed`: the first bytes of a stream that were read from it already.
    PngReader(std::FILE* in, Threshold threshold, MemoryBudget& budget,
              std::string_view consumed = {});

    [[nodiscard]] int32_t width() const override { return width_; }
    [[nodiscard]] int32_t height() const override { return height_; }
    void read(uint8_t* row) override;

private:
    void decodeRow(uint8_t* bits, uint32_t firstColumn, uint32_t step);
    void gatherInterlaced();
    void assembleRow(uint32_t y, uint8_t* row) const;

    std::unique_ptr<PngResumed> resumed_;  // outlives the context that reads it
    SpngContext ctx_;
    Threshold threshold_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool interlaced_ = false;
    int32_t row_ = 0;
    int format_ = 0;  // the decoded layout, an spng_format
    std::vector<uint8_t> decoded_;
    // Interlaced files only.
    MemoryBudget* budget_;
    std::string gatherWhat_;
    uint64_t gatherBytes_ = 0;
    MemoryBudget::Claim claim_;
    std::vector<PngPass> passes_;
};

// The same files as 8-bit samples, for image preparation: grey (1 channel) for greyscale of
// up to 8 bits without transparency, grey and alpha (2) for 16-bit greyscale, RGBA (4) for the
// rest; 16-bit samples are rounded to 8 bits. An interlaced image is gathered as the passes
// deliver it, at the samples' size, under what the constructor reserves of `memory` for all
// of it; `memory` must outlive the reader.
class PngPixelReader : public PixelReader {
public:
    // `consumed` as for PngReader.
    PngPixelReader(std::FILE* in, image::GatherBudget& memory, std::string_view consumed = {});

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;
    [[nodiscard]] Description description() const override { return description_; }

private:
    void decodeRow(uint8_t* samples, uint32_t firstColumn, uint32_t step);
    void gatherInterlaced();

    std::unique_ptr<PngResumed> resumed_;
    SpngContext ctx_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t channels_ = 0;
    bool interlaced_ = false;
    uint32_t row_ = 0;
    int format_ = 0;
    Description description_;
    std::vector<uint8_t> decoded_;
    std::vector<PngPass> passes_;  // interlaced files only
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
