// Image preparation from a source of pixels to one-bit rows, as the options ask.
#pragma once

#include <memory>

#include "prepare/options.h"
#include "prepare/pixels.h"

namespace xbmcli::image {

// Grey on the background, resize, extent, orientation, to one bit, invert: in that order,
// each stage left out when the options do not ask for it. The source is the caller's and
// must outlive the rows; throws OptionError or ImageError.
[[nodiscard]] std::unique_ptr<BitRows> prepare(PixelRows& source, const Options& options);

}  // namespace xbmcli::image
