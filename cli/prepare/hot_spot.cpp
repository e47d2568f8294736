/*
 * Follows one pixel through resize, extent, turn and mirrors, then through the enlargement. The
 * size is updated after each step because the next one measures from it, so the order here must
 * stay that of the preparation itself.
 */
#include "prepare/hot_spot.h"

#include <utility>

#include "prepare/stages.h"

namespace xbmcli::image {
namespace {

// The pixel of `to` whose middle is nearest the middle of pixel `at` of `from`.
uint32_t resampled(uint32_t at, uint32_t from, uint32_t to) {
    // Pixel 3 of 10 brought to 5 gives 7 * 5 / 20 = 1. As 2 * at + 1 is less than 2 * from, the
    // result stays below `to`.
    return static_cast<uint32_t>((uint64_t{2} * at + 1) * to / (uint64_t{2} * from));
}

// Along one side, through the extent: false when the crop cuts the pixel off.
bool extended(uint32_t& at, uint32_t from, uint32_t to) {
    if (to >= from) {
        at += extentShift(to, from);
        return true;
    }
    const uint32_t crop = extentShift(from, to);
    // The first test keeps at - crop from wrapping below 0. Cropping 10 to 4 has a crop of 3 and
    // keeps pixels 3 to 6.
    if (at < crop || at - crop >= to) return false;
    at -= crop;
    return true;
}

// The turn clockwise, then the mirrors, as the orientation stage makes them.
void oriented(HotSpot& spot, Size& size, Rotation rotate, bool flip, bool flop) {
    const HotSpot was = spot;
    switch (rotate) {
        case Rotation::none:
            break;
        case Rotation::clockwise90:
            spot = {size.height - 1 - was.y, was.x};
            break;
        case Rotation::clockwise180:
            spot = {size.width - 1 - was.x, size.height - 1 - was.y};
            break;
        case Rotation::clockwise270:
            spot = {was.y, size.width - 1 - was.x};
            break;
    }
    // Swapped before the mirrors, which measure from the turned sides.
    if (rotate == Rotation::clockwise90 || rotate == Rotation::clockwise270) {
        std::swap(size.width, size.height);
    }
    if (flip) spot.y = size.height - 1 - spot.y;
    if (flop) spot.x = size.width - 1 - spot.x;
}

}  // namespace

std::optional<HotSpot> movedHotSpot(HotSpot spot, Size size, const Options* options,
                                    uint32_t scale) {
    // This also turns away a side of 0, which resampled would divide by.
    if (spot.x >= size.width || spot.y >= size.height) return std::nullopt;
    if (options != nullptr) {
        if (options->resize) {
            const Size to = fitSize(size, *options->resize);
            spot = {resampled(spot.x, size.width, to.width),
                    resampled(spot.y, size.height, to.height)};
            size = to;
        }
        if (options->extent) {
            if (!extended(spot.x, size.width, options->extent->width) ||
                !extended(spot.y, size.height, options->extent->height)) {
                return std::nullopt;
            }
            size = *options->extent;
        }
        oriented(spot, size, options->rotate, options->flip, options->flop);
    }
    // At scale 4, pixel 3 covers 12 to 15 and gives 14, the later of the two middle ones.
    return HotSpot{spot.x * scale + scale / 2, spot.y * scale + scale / 2};
}

}  // namespace xbmcli::image
