// One-bit rows as the converter passes them around: (width + 7) / 8 bytes, the first pixel in
// bit 7, 1 black and 0 white, padding bits past the width always 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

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

// Rows asked for one at a time, from first to last.
class RowReader {
public:
    virtual ~RowReader() = default;
    [[nodiscard]] virtual int32_t width() const = 0;
    [[nodiscard]] virtual int32_t height() const = 0;
    // Fills rowBytes(width()) bytes with the next row; throws ConvertError.
    virtual void read(uint8_t* row) = 0;
    // Whether held() may give rows: where it never does, a caller need not ask it for every row.
    [[nodiscard]] virtual bool holds() const { return false; }
    // The next rows where the reader holds them whole already, one after another with padding
    // bits clear, for a caller that would otherwise pay for a call a row: `count` of them,
    // taken as read and valid until the next call. Null, count 0, when the next row must come
    // through read(). Throws ConvertError.
    [[nodiscard]] virtual const uint8_t* held(size_t& count) {
        count = 0;
        return nullptr;
    }
};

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

// Takes one row, valid only during the call; throws ConvertError.
using RowFn = std::function<void(const uint8_t* row)>;

// Hands every row of a reader that has given none yet to fn, first to last.
void eachRow(RowReader& reader, const RowFn& fn);

// Checks that `count` elements of `size` bytes make a buffer of acceptable size.
[[nodiscard]] size_t rowBufferSize(uint64_t count, uint64_t size, int32_t width);

}  // namespace xbmcli
