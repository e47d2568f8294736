// The rows that pass between the stages of image preparation, and the errors they raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "prepare/row_sizes.h"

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

// Bytes of a buffer of `count` elements of `size` bytes, refused past kMaxRowBuffer.
[[nodiscard]] size_t rowBuffer(uint64_t count, uint64_t size);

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
class PixelRows {
public:
    virtual ~PixelRows() = default;
    [[nodiscard]] virtual uint32_t width() const = 0;
    [[nodiscard]] virtual uint32_t height() const = 0;
    [[nodiscard]] virtual uint32_t channels() const = 0;
    virtual void read(uint8_t* row) = 0;
};

// Rows of grey bytes (0 black, 255 white, sRGB-encoded), width() bytes each.
class GreyRows {
public:
    virtual ~GreyRows() = default;
    [[nodiscard]] virtual uint32_t width() const = 0;
    [[nodiscard]] virtual uint32_t height() const = 0;
    virtual void read(uint8_t* row) = 0;
};

// One-bit rows, bitRowBytes(width()) bytes each.
class BitRows {
public:
    virtual ~BitRows() = default;
    [[nodiscard]] virtual uint32_t width() const = 0;
    [[nodiscard]] virtual uint32_t height() const = 0;
    virtual void read(uint8_t* row) = 0;
};

}  // namespace xbmcli::image
