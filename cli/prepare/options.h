// What a person asks of image preparation, and the parsers of its option values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "prepare/pixels.h"

namespace xbmcli::image {

// The largest number a --resize or --extent value may hold.
inline constexpr uint32_t kMaxGeometry = 100000;

// Whether a --resize may shrink and enlarge, or only one of them (WxH>, WxH<): each side of
// the size the geometry gives is held to at most (shrink) or at least (enlarge) the source's.
enum class Only { either, shrink, enlarge };

// --resize, as ImageMagick reads a geometry: W, xH or WxH fit inside keeping the aspect ratio;
// WxH! is exact; WxH^ covers the box keeping the aspect ratio (W^ and xH^ a square); then >
// or <. With `percent`, width and height are percentages of the source's sides (N% or
// N%xM%). 0 is "not given".
struct Geometry {
    uint32_t width = 0;
    uint32_t height = 0;
    bool exact = false;
    bool cover = false;
    Only only = Only::either;
    bool percent = false;
    bool operator==(const Geometry&) const = default;
};

struct Colour {
    uint8_t red = 255;
    uint8_t green = 255;
    uint8_t blue = 255;
    bool operator==(const Colour&) const = default;

    // 299 R + 587 G + 114 B: a thousand times the grey level.
    [[nodiscard]] uint32_t luma() const { return 299u * red + 587u * green + 114u * blue; }
    // The grey byte, rounded down as every colour is (see greyRows).
    [[nodiscard]] uint8_t grey() const { return static_cast<uint8_t>(luma() / 1000u); }
};

enum class Dither { none, floydSteinberg, atkinson, ordered };

enum class Rotation { none, clockwise90, clockwise180, clockwise270 };

// The tone of the stored (sRGB-encoded) grey levels, changed after the picture is resized and
// turned and before it is made one bit: the levels stretched (normalize), then the gamma, then
// brightness and contrast as ImageMagick's -brightness-contrast.
struct Tone {
    bool normalize = false;  // the darkest and lightest 0.5 % to black and white
    double gamma = 1.0;      // out = in ^ (1 / gamma), on levels of 0 to 1: above 1 lightens
    int brightness = 0;      // -100 to 100: every level raised by that share of white
    int contrast = 0;        // -100 to 99: the slope about mid-grey, flat at -100
    bool operator==(const Tone&) const = default;
    [[nodiscard]] bool any() const;
};

// The largest gather the orientation stage makes by default: one byte a pixel.
inline constexpr uint64_t kDefaultGatherLimit = uint64_t{256} << 20;

struct Options {
    // Turned upright first as the source's Orientation tag says (PixelRows::orientation);
    // false keeps the stored order (--no-auto-orient).
    bool autoOrient = true;
    Colour background;  // under transparent pixels, and around a padded extent
    std::optional<Geometry> resize;
    std::optional<Size> extent;  // padded or cropped around the centre
    Rotation rotate = Rotation::none;
    bool flip = false;  // top to bottom, after the rotation
    bool flop = false;  // left to right, after the rotation
    Tone tone;
    Dither dither = Dither::none;
    int threshold = 128;         // 0 to 256, black below it; used when not dithering
    bool autoThreshold = false;  // Otsu's level of the toned picture instead of `threshold`
    bool invert = false;
    // The gathers of the orientation and tone stages ask this budget when there is one, and is held
    // to maxGatherBytes when not.
    GatherBudget* gatherBudget = nullptr;
    uint64_t maxGatherBytes = kDefaultGatherLimit;
};

// Each throws OptionError with the reason in words.
// W, xH, WxH, then ! or ^, then > or <; N% or N%xM%
[[nodiscard]] Geometry parseGeometry(std::string_view text);
[[nodiscard]] Size parseExtent(std::string_view text);    // WxH
[[nodiscard]] Colour parseColour(std::string_view text);  // white, black, #rrggbb
[[nodiscard]] Dither parseDither(
    std::string_view text);                              // none, floyd-steinberg, atkinson, ordered
[[nodiscard]] double parseGamma(std::string_view text);  // 0.1 to 10, a decimal number
[[nodiscard]] Rotation parseRotation(std::string_view text);  // 90, 180, 270, -90, -180, -270

}  // namespace xbmcli::image
