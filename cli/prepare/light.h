// Grey bytes to linear light and back, through the sRGB transfer function. Averaging and
// error diffusion are done on light, not on the stored values, so that a fine black and
// white pattern and its average emit the same light.
#pragma once

#include <cstdint>

namespace xbmcli::image {

// The light a stored grey byte stands for, 0 to 1.
[[nodiscard]] float toLinear(uint8_t grey);

// The stored grey byte nearest to the light in the sRGB scale (values outside 0 to 1 are
// clamped); fromLinear(toLinear(g)) == g for every byte.
[[nodiscard]] uint8_t fromLinear(double light);

}  // namespace xbmcli::image
