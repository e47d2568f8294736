// A picture's hot spot (the pixel a cursor points with) carried through image preparation
// and enlargement as the pixel under it is carried.
#pragma once

#include <cstdint>
#include <optional>

#include "prepare/options.h"
#include "prepare/pixels.h"

namespace xbmcli::image {

struct HotSpot {
    uint32_t x = 0;
    uint32_t y = 0;
    bool operator==(const HotSpot&) const = default;
};

// Where the pixel at `spot` of a picture of `size` lands once prepared as `options` ask (none:
// not prepared) and each pixel is then enlarged to scale x scale, the block's middle pixel
// taken; nothing when a crop cuts it off. A resize takes the pixel whose middle is nearest.
// Throws ImageError where preparation would refuse the size.
[[nodiscard]] std::optional<HotSpot> movedHotSpot(HotSpot spot, Size size, const Options* options,
                                                  uint32_t scale);

}  // namespace xbmcli::image
