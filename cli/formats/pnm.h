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
#include "prepare/pixels.h"
#include "rows/rows.h"

namespace xbmcli {

// Reads the header on construction; throws ConvertError for a file that is no PNM image.
// The stream stays the caller's. Samples come rounded to 8 bits, PBM pixels 0 (black) or 255;
// or as the file holds them (readExact); a PBM's rows come as they are, one bit a pixel
// (oneBit), whatever the threshold.
class PnmReader : public PixelReader {
public:
    explicit PnmReader(std::FILE* in);
    // The same once the magic number was read from the stream: `kind` is its digit.
    PnmReader(std::FILE* in, int kind);
    PnmReader(const PnmReader&) = delete;
    PnmReader& operator=(const PnmReader&) = delete;

    [[nodiscard]] uint32_t width() const override { return static_cast<uint32_t>(width_); }
    [[nodiscard]] uint32_t height() const override { return static_cast<uint32_t>(height_); }
    [[nodiscard]] uint32_t channels() const override { return kind_ == 3 || kind_ == 6 ? 3 : 1; }
    void read(uint8_t* samples) override;
    [[nodiscard]] uint32_t exactMaxval() const override {
        return kind_ == 1 || kind_ == 4 ? 0 : maxval_;
    }
    void readExact(uint8_t* samples) override;
    [[nodiscard]] BitRows* oneBit(Threshold threshold) override;
    [[nodiscard]] Description description() const override;

private:
    // A PBM's rows, P4 rows straight from the input's block where a row is smaller than one.
    class Bits final : public BitRows {
    public:
        explicit Bits(PnmReader& pnm) : pnm_(pnm) {}
        [[nodiscard]] uint32_t width() const override { return pnm_.width(); }
        [[nodiscard]] uint32_t height() const override { return pnm_.height(); }
        void read(uint8_t* row) override { pnm_.readBits(row); }
        [[nodiscard]] bool holds() const override {
            return pnm_.kind_ == 4 && pnm_.raw_.size() < kStreamBlock;
        }
        [[nodiscard]] const uint8_t* held(size_t& count) override { return pnm_.held(count); }

    private:
        PnmReader& pnm_;
    };

    void readBits(uint8_t* row);
    [[nodiscard]] const uint8_t* held(size_t& count);
    void startRow(uint8_t* raw);
    [[nodiscard]] bool plainBit();
    [[nodiscard]] uint32_t number(const char* what);
    [[nodiscard]] uint32_t sample(size_t x);
    [[nodiscard]] int skipSpace();
    [[noreturn]] void cutShort() const;

    std::FILE* in_;
    int kind_ = 0;  // 1 to 6, as in the magic number
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t maxval_ = 1;
    int32_t row_ = 0;
    bool inData_ = false;
    std::vector<uint8_t> raw_;
    std::optional<BlockInput> rows_;  // binary samples
    Bits bits_{*this};
};

// PAM: BLACKANDWHITE, GRAYSCALE and RGB tuples, each with or without _ALPHA, maxval 1 to
// 65535 (samples rounded to 8 bits, or as the file holds them through readExact, as a PNM's).
// Without a TUPLTYPE the depth tells: 1 to 4 channels.
// Rows stream.
class PamReader : public PixelReader {
public:
    explicit PamReader(std::FILE* in);

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return depth_; }
    void read(uint8_t* row) override;
    [[nodiscard]] uint32_t exactMaxval() const override { return maxval_; }
    void readExact(uint8_t* row) override;
    [[nodiscard]] Description description() const override;

private:
    [[nodiscard]] uint32_t sample(size_t i) const;
    template <class Store>
    void readRaw(Store store);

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
