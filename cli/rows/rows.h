// One-bit rows as the converter passes them around (BitRows, prepare/pixels.h): (width + 7) / 8
// bytes, the first pixel in bit 7, 1 black and 0 white, padding bits past the width always 0;
// the writers they are handed to, and the bit helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "prepare/pixels.h"
#include "prepare/row_sizes.h"

namespace xbmcli {

// A reason a file cannot be converted, in words for the person who asked.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// Rows handed over one at a time, from first to last; finish() after the last.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void write(const uint8_t* row) = 0;  // throws ConvertError
    // Room in the output for the next `rows` rows (at least one) as they are written, one
    // after another, for a caller that makes them there itself with padding bits clear;
    // made(n) then counts the first n as written, before any other call. Null, rows 0, when
    // rows must come through write(); a writer that offers no room once offers none later.
    // Throws ConvertError.
    virtual uint8_t* rowsRoom(size_t& rows) {
        rows = 0;
        return nullptr;
    }
    virtual void made(size_t rows) { (void)rows; }
    virtual void finish() = 0;
};

// Hands every row of a reader that has given none yet to the writer (not finished), first to
// last.
void copyRows(BitRows& reader, RowWriter& writer);

// Checks that `count` elements of `size` bytes make a buffer of acceptable size.
[[nodiscard]] size_t rowBufferSize(uint64_t count, uint64_t size, int32_t width);

}  // namespace xbmcli
