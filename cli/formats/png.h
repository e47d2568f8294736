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

#include "formats/stream.h"
#include "image/memory.h"
#include "image/rows.h"
#include "image/threshold.h"

struct spng_ctx;

namespace xbmcli {

struct SpngFree {
    void operator()(spng_ctx* ctx) const noexcept;
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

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
    // One Adam7 pass: the pixels at (x0 + i * dx, y0 + j * dy), as rows of its own width.
    struct Pass {
        uint32_t x0, y0, dx, dy;
        uint32_t width, height;
        RowStore rows;
    };

    void decodeRow(uint8_t* bits, uint32_t firstColumn, uint32_t step);
    void gatherInterlaced();
    void assembleRow(uint32_t y, uint8_t* row) const;

    // The bytes of a stream read before the decoder was made, then the stream.
    struct Resumed {
        std::string head;
        size_t at = 0;
        std::FILE* rest = nullptr;
    };

    static int readResumed(spng_ctx* ctx, void* user, void* destination, size_t length);

    std::unique_ptr<Resumed> resumed_;  // outlives the context that reads it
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
    std::vector<Pass> passes_;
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
