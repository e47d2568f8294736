// PNM images (P1 to P6) read and written a row at a time, and PAM (P7) images read. Our own
// code rather than a library: netpbm's ends the process on a bad file, and a bad file must give
// a reason instead.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "formats/stream.h"
#include "rows/rows.h"
#include "rows/threshold.h"

namespace xbmcli {

// Reads the header on construction; throws ConvertError for a file that is no PNM image.
// The stream stays the caller's. Grey and colour samples go through the threshold.
class PnmReader : public RowReader {
public:
    PnmReader(std::FILE* in, Threshold threshold);
    // The same once the magic number was read from the stream: `kind` is its digit.
    PnmReader(std::FILE* in, Threshold threshold, int kind);

    [[nodiscard]] int32_t width() const override { return width_; }
    [[nodiscard]] int32_t height() const override { return height_; }
    void read(uint8_t* row) override;
    // P4 rows straight from the input's block, where a row is smaller than a block.
    [[nodiscard]] bool holds() const override { return kind_ == 4 && raw_.size() < kStreamBlock; }
    [[nodiscard]] const uint8_t* held(size_t& count) override;
    // The next row as 8-bit samples instead, channels() a pixel: PBM pixels 0 (black) or 255,
    // other samples rounded from the maxval. One of the two for every row.
    void readSamples(uint8_t* samples);
    [[nodiscard]] uint32_t channels() const { return kind_ == 3 || kind_ == 6 ? 3 : 1; }
    // What the header says, for xbm info.
    [[nodiscard]] Description description() const;

private:
    void startRow(uint8_t* raw);
    [[nodiscard]] bool plainBit();
    [[nodiscard]] uint32_t number(const char* what);
    [[nodiscard]] uint32_t sample(size_t x);
    [[nodiscard]] int skipSpace();
    [[noreturn]] void cutShort() const;

    std::FILE* in_;
    Threshold threshold_;
    int kind_ = 0;  // 1 to 6, as in the magic number
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t maxval_ = 1;
    int32_t row_ = 0;
    bool inData_ = false;
    std::vector<uint8_t> raw_;
    std::optional<BlockInput> rows_;  // binary samples
};

// A PNM file as the pixels of image preparation.
class PnmPixelReader : public PixelReader {
public:
    explicit PnmPixelReader(std::FILE* in) : pnm_(in, Threshold()) {}
    // Once the magic number was read, as for PnmReader.
    PnmPixelReader(std::FILE* in, int kind) : pnm_(in, Threshold(), kind) {}

    [[nodiscard]] uint32_t width() const override { return static_cast<uint32_t>(pnm_.width()); }
    [[nodiscard]] uint32_t height() const override { return static_cast<uint32_t>(pnm_.height()); }
    [[nodiscard]] uint32_t channels() const override { return pnm_.channels(); }
    void read(uint8_t* row) override { pnm_.readSamples(row); }
    [[nodiscard]] Description description() const override { return pnm_.description(); }

private:
    PnmReader pnm_;
};

// PAM: BLACKANDWHITE, GRAYSCALE and RGB tuples, each with or without _ALPHA, maxval 1 to
// 65535 (samples rounded to 8 bits). Without a TUPLTYPE the depth tells: 1 to 4 channels.
// Rows stream.
class PamReader : public PixelReader {
public:
    explicit PamReader(std::FILE* in);

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return depth_; }
    void read(uint8_t* row) override;
    [[nodiscard]] Description description() const override;

private:
    std::FILE* in_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t depth_ = 0;
    uint32_t maxval_ = 0;
    std::string tupleType_;
    uint32_t row_ = 0;
    std::vector<uint8_t> raw_;
};

// Writes a one-bit image as PBM (P4, or P1 when plain), PGM (P5/P2, maxval 255) or PPM
// (P6/P3, maxval 255). The stream stays the caller's; write errors surface at finish().
class PnmWriter : public RowWriter {
public:
    enum class Kind { bitmap, greymap, pixmap };
    PnmWriter(std::FILE* out, Kind kind, bool plain, int32_t width, int32_t height);

    void write(const uint8_t* row) override;
    uint8_t* rowsRoom(size_t& rows) override;  // raw bitmap rows, where a row fits a block
    void made(size_t rows) override;
    void finish() override;

private:
    void put(const char* text, size_t length);

    BlockOutput out_;
    Kind kind_;
    bool plain_;
    int32_t width_;
    int32_t height_;
    int32_t row_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace xbmcli
