// Image preparation from a source of pixels to one-bit rows, as the options ask.
#pragma once

#include <memory>

#include "prepare/options.h"
#include "prepare/pixels.h"

namespace xbmcli::image {

// Grey on the background, resize, extent, orientation, tone (normalize, gamma, brightness and
// contrast), to one bit (the threshold, Otsu's level or a dither), invert: in that order,
// each stage left out when the options do not ask for it. The source is the caller's and
// must outlive the rows; throws OptionError or ImageError.
[[nodiscard]] std::unique_ptr<BitRows> prepare(PixelRows& source, const Options& options);

// The pipeline of one stage, as a conversion that asks for no preparation reads an image: the
// threshold on the samples as the source holds them, without rounding them to 8 bits first
// (thresholdedExactly). Throws ImageError.
[[nodiscard]] std::unique_ptr<BitRows> prepare(PixelRows& source, Threshold threshold);

}  // namespace xbmcli::image
