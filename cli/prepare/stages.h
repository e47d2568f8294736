// The stages of image preparation, each pulling rows from the one before it and owning it.
// Only the orientation stage holds more than a few rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "prepare/options.h"
#include "prepare/pixels.h"

namespace xbmcli::image {

// Grey bytes of the source, transparent parts laid on the background. Compositing is on the
// stored values, then grey = (299 R + 587 G + 114 B) / 1000 rounded down, so that a threshold
// of N makes black exactly the pixels whose grey level is below N. The source is the caller's
// and must outlive the stage.
[[nodiscard]] std::unique_ptr<GreyRows> greyRows(PixelRows& source, Colour background);

// The size a geometry gives an image of `source` pixels; throws ImageError for an empty
// source or a side past kMaxSide.
[[nodiscard]] Size fitSize(Size source, const Geometry& geometry);

// Resampled to `size` on linear light: an area average (box filter with fractional coverage)
// along a side that shrinks, bilinear interpolation along a side that grows.
[[nodiscard]] std::unique_ptr<GreyRows> resized(std::unique_ptr<GreyRows> in, Size size);

// How far the source starts inside an extent (pad, outer the extent's side) or the extent
// inside the source (crop, outer the source's side).
[[nodiscard]] uint32_t extentShift(uint32_t outer, uint32_t inner);

// Padded with `background` or cropped to `size` around the centre: the middle pixel (at half
// the side, rounded down) of the source lands on that of the extent, so where the difference
// is odd the extra pixel padded or cropped is on the left (top) when the shorter side is
// odd, on the right (bottom) when it is even.
[[nodiscard]] std::unique_ptr<GreyRows> extended(std::unique_ptr<GreyRows> in, Size size,
                                                 uint8_t background);

// Any of the eight turns and mirrorings of a picture: a transpose (out(x, y) = in(y, x)) or
// not, then a mirror of each axis of the result or not.
struct Turn {
    bool transpose = false;
    bool mirrorX = false;  // left to right
    bool mirrorY = false;  // top to bottom
    bool operator==(const Turn&) const = default;
};

// Rotated clockwise, then flipped top to bottom, then flopped left to right.
[[nodiscard]] Turn turnOf(Rotation rotate, bool flip, bool flop);
// What shows upright a picture stored as an Orientation tag (EXIF's and TIFF's, 1 to 8) says
// it is; none for 1 and for any value outside 1 to 8.
[[nodiscard]] Turn uprightTurn(uint32_t orientation);
// `first`, then `second`.
[[nodiscard]] Turn then(Turn first, Turn second);

// What a refusal of a gather for --rotate, --flip and --flop says the stage was doing.
inline constexpr const char* kTurningWords = "turning or flipping";

// Turned. A flop alone streams; anything else gathers the image, a byte a pixel: reserved
// from `budget` when there is one, or refused past maxBytes, in words beginning with `doing`
// ("turning or flipping").
[[nodiscard]] std::unique_ptr<GreyRows> turned(std::unique_ptr<GreyRows> in, Turn turn,
                                               const std::string& doing, uint64_t maxBytes,
                                               GatherBudget* budget);

// One-bit rows turned as turned() turns grey ones, gathered a byte a pixel as it gathers them.
[[nodiscard]] std::unique_ptr<BitRows> turnedBits(std::unique_ptr<BitRows> in, Turn turn,
                                                  const std::string& doing, uint64_t maxBytes,
                                                  GatherBudget* budget);

// Rotated clockwise, then flipped top to bottom, then flopped left to right, as turned()
// turns: refused past maxBytes.
[[nodiscard]] std::unique_ptr<GreyRows> oriented(std::unique_ptr<GreyRows> in, Rotation rotate,
                                                 bool flip, bool flop, uint64_t maxBytes);

// The grey levels toned (Tone): a table of levels, streamed, except that --normalize gathers
// the image first, a byte a pixel, for its histogram: refused past maxBytes, or reserved from
// `budget` when there is one. The input unchanged when the tone asks nothing.
[[nodiscard]] std::unique_ptr<GreyRows> toned(std::unique_ptr<GreyRows> in, const Tone& tone,
                                              uint64_t maxBytes, GatherBudget* budget);

// Toned, then black below Otsu's level of the toned picture's histogram, found when the first
// row is asked for: the image is gathered as --normalize gathers it.
[[nodiscard]] std::unique_ptr<BitRows> thresholdedAtOtsusLevel(std::unique_ptr<GreyRows> in,
                                                               const Tone& tone, uint64_t maxBytes,
                                                               GatherBudget* budget);

// Otsu's level of a histogram of grey levels: black below it splits the pixels into the two
// classes furthest apart (the default where the picture holds one level).
[[nodiscard]] int otsuLevel(const std::array<uint64_t, 256>& histogram);

// The plain conversion's one stage: black where a pixel's grey level, from the samples as the
// source holds them (PixelRows::readExact) and composited over white, is below the threshold;
// or the source's own one-bit rows, where it has them (PixelRows::oneBit). The source is the
// caller's and must outlive the stage.
[[nodiscard]] std::unique_ptr<BitRows> thresholdedExactly(PixelRows& source, Threshold threshold);

// Black where the grey level is below `level` (0 to 256).
[[nodiscard]] std::unique_ptr<BitRows> thresholded(std::unique_ptr<GreyRows> in, int level);

// Dithered on linear light: the share of white pixels is the light the area emits. Error
// diffusion runs serpentine, keeping only the rows its error reaches.
[[nodiscard]] std::unique_ptr<BitRows> dithered(std::unique_ptr<GreyRows> in, Dither dither);

// Black and white swapped.
[[nodiscard]] std::unique_ptr<BitRows> inverted(std::unique_ptr<BitRows> in);

}  // namespace xbmcli::image
