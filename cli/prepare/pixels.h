// The rows that pass between the stages of image preparation, and the errors they raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "prepare/row_sizes.h"
#include "prepare/threshold.h"

namespace xbmcli {

// One-bit rows, pulled from first to last, bitRowBytes(width()) bytes each: the first pixel in
// bit 7, 1 black, padding bits past the width 0; width and height at most kMaxSide. The one
// interface of such rows in the program, for a reader's own, the last stage of image
// preparation's and the converter's (an XBM file's, scaled), down to the module's save. read()
// throws what the source throws: a ConvertError, in words, for a file.
class BitRows {
public:
    virtual ~BitRows() = default;
    [[nodiscard]] virtual uint32_t width() const = 0;
    [[nodiscard]] virtual uint32_t height() const = 0;
    virtual void read(uint8_t* row) = 0;
    // Whether held() may give rows: where it never does, a caller need not ask it for every row.
    [[nodiscard]] virtual bool holds() const { return false; }
    // The next rows where the source holds them whole already, one after another with padding
    // bits clear, for a caller that would otherwise pay for a call a row: `count` of them,
    // taken as read and valid until the next call. Null, count 0, when the next row must come
    // through read().
    [[nodiscard]] virtual const uint8_t* held(size_t& count) {
        count = 0;
        return nullptr;
    }
};

}  // namespace xbmcli

namespace xbmcli::image {

// A value a person gave that cannot be used (a malformed size or colour), in words.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An image a stage cannot prepare (too large for a limit, nothing to resize), in words.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Bytes of a buffer of `count` elements of `size` bytes, refused past kMaxRowBuffer in words
// that name the width of the row it is for: `count`, or `width` for a buffer of more elements
// than the row has pixels.
[[nodiscard]] size_t rowBuffer(uint64_t count, uint64_t size);
[[nodiscard]] size_t rowBuffer(uint64_t count, uint64_t size, uint64_t width);

// Thrown by a stage asked for a row after its last: a fault of the caller, not of the image.
[[noreturn]] void readPastTheEnd();

// What a stage that holds a whole image asks for first: the converter's memory budget, shared
// by the files converted at once. reserve() throws, in words, when the bytes cannot be had;
// what it grants stays granted for as long as the budget object lives.
class GatherBudget {
public:
    virtual ~GatherBudget() = default;
    // `what` begins a refusal: "turning or flipping an image of 9 x 9 pixels".
    virtual void reserve(uint64_t bytes, const std::string& what) = 0;
};

// Rows of 8-bit samples pulled from first to last, each width() * channels() bytes:
// 1 grey, 2 grey and alpha, 3 red green blue, 4 red green blue alpha. Alpha 0 is transparent.
// Each row comes through one of read(), readExact() or the rows oneBit() gives.
class PixelRows {
public:
    virtual ~PixelRows() = default;
    [[nodiscard]] virtual uint32_t width() const = 0;
    [[nodiscard]] virtual uint32_t height() const = 0;
    [[nodiscard]] virtual uint32_t channels() const = 0;
    virtual void read(uint8_t* row) = 0;
    // The samples as the file holds them, where read() rounds them (16 bits, a maxval other
    // than 255): their largest value, or 0 where read()'s samples are all there is.
    [[nodiscard]] virtual uint32_t exactMaxval() const { return 0; }
    // The next row of those samples, a byte each where exactMaxval() is at most 255 and two
    // (host order) above it.
    virtual void readExact(uint8_t* row) { read(row); }
    // The rows made one bit by `threshold`, where the source has them for less than its
    // samples would cost: a file that holds one-bit rows (a PBM) gives its own bits, which no
    // threshold applies to, and a reader that gathers the image first may gather it at one bit
    // (an interlaced PNG, opened for it). Null where the samples are the way. Asked before the
    // first row; the rows given are the source's, valid as long as it is.
    [[nodiscard]] virtual BitRows* oneBit(Threshold threshold) {
        static_cast<void>(threshold);
        return nullptr;
    }
    // How the stored rows are seen, as the file's Orientation tag (EXIF's in a JPEG, TIFF's)
    // numbers it: 1, the first row at the top and its first pixel on the left, where the file
    // says nothing or what it says is unusable. The rows come as stored, whatever it says.
    [[nodiscard]] virtual uint32_t orientation() const { return 1; }
};

// Rows of grey bytes (0 black, 255 white, sRGB-encoded), width() bytes each.
class GreyRows {
public:
    virtual ~GreyRows() = default;
    [[nodiscard]] virtual uint32_t width() const = 0;
    [[nodiscard]] virtual uint32_t height() const = 0;
    virtual void read(uint8_t* row) = 0;
};

}  // namespace xbmcli::image
