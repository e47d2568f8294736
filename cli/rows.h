// One-bit rows as the converter passes them around: (width + 7) / 8 bytes, the first pixel in
// bit 7, 1 black and 0 white, padding bits past the width always 0.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace xbmcli {

// A reason a file cannot be converted, in words for the person who asked.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[nodiscard]] inline uint32_t rowBytes(int32_t width) {
    return width <= 0 ? 0u : (static_cast<uint32_t>(width) + 7u) / 8u;
}

// Clears the bits past the width in the row's last byte.
inline void clearPadding(uint8_t* row, int32_t width) {
    const uint32_t bytes = rowBytes(width);
    const auto used = static_cast<uint32_t>(width) % 8u;
    if (bytes > 0 && used != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFFu << (8u - used));
}

inline void setBlack(uint8_t* row, uint32_t x) {
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
}

[[nodiscard]] inline bool isBlack(const uint8_t* row, uint32_t x) {
    return ((static_cast<uint32_t>(row[x / 8]) >> (7u - x % 8u)) & 1u) != 0;
}

// Where grey and colour pixels turn black: a pixel is black when its grey level, on a scale
// of 0 to 255, is below the level (0 keeps every pixel white, 256 makes every pixel black).
// Comparisons are exact for any maximum sample value.
class Threshold {
public:
    static constexpr int kDefault = 128;
    static constexpr int kMax = 256;

    Threshold() : Threshold(kDefault) {}
    explicit Threshold(int level) : level_(static_cast<uint64_t>(level)) {}

    [[nodiscard]] bool grey(uint32_t value, uint32_t maxval) const {
        return static_cast<uint64_t>(value) * 255u < level_ * maxval;
    }
    // Luma weights 299, 587, 114 per thousand.
    [[nodiscard]] bool rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t maxval) const {
        return luma(r, g, b) * 255u < level_ * maxval * 1000u;
    }
    // Composited over white, so that a transparent pixel is white.
    [[nodiscard]] bool rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t maxval) const {
        const uint64_t m = maxval;
        const uint64_t over = luma(r, g, b) * a + 1000u * m * (m - a);
        return over * 255u < level_ * m * m * 1000u;
    }

private:
    static uint64_t luma(uint32_t r, uint32_t g, uint32_t b) {
        return 299u * static_cast<uint64_t>(r) + 587u * static_cast<uint64_t>(g) +
               114u * static_cast<uint64_t>(b);
    }
    uint64_t level_;
};

// Rows asked for one at a time, from first to last.
class RowReader {
public:
    virtual ~RowReader() = default;
    [[nodiscard]] virtual int32_t width() const = 0;
    [[nodiscard]] virtual int32_t height() const = 0;
    // Fills rowBytes(width()) bytes with the next row; throws ConvertError.
    virtual void read(uint8_t* row) = 0;
};

// Rows handed over one at a time, from first to last; finish() after the last.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void write(const uint8_t* row) = 0;  // throws ConvertError
    virtual void finish() = 0;
};

// The largest row buffer a reader or writer sets up; wider images are refused rather than
// left to exhaust memory.
inline constexpr uint64_t kMaxRowBuffer = uint64_t{64} << 20;

// Checks that `count` elements of `size` bytes make a buffer of acceptable size.
[[nodiscard]] size_t rowBufferSize(uint64_t count, uint64_t size, int32_t width);

}  // namespace xbmcli
