// How large a row is and how large it may be, for image preparation and for the converter's
// one-bit rows alike: one-bit rows are (width + 7) / 8 bytes, the first pixel in bit 7.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xbmcli {

// The largest side any stage of image preparation handles, so that every product of two
// sides fits 64 bits with room to spare and every side fits the converter's int32_t.
inline constexpr uint32_t kMaxSide = 0x7FFFFFFFu;

// The largest single row buffer a reader, a writer or a stage sets up; wider images are
// refused rather than left to exhaust memory.
inline constexpr uint64_t kMaxRowBuffer = uint64_t{64} << 20;

// The bytes of a one-bit row of `width` pixels.
[[nodiscard]] inline size_t bitRowBytes(uint32_t width) {
    return static_cast<size_t>((uint64_t{width} + 7u) / 8u);
}

// The same for the converter's signed widths, none for a width of 0 or less.
[[nodiscard]] inline uint32_t rowBytes(int32_t width) {
    return width <= 0 ? 0u : static_cast<uint32_t>(bitRowBytes(static_cast<uint32_t>(width)));
}

}  // namespace xbmcli
