// Image preparation from a source of pixels to one-bit rows, as the options ask.
#pragma once

#include <memory>

#include "prepare/options.h"
#include "prepare/pixels.h"

namespace xbmcli::image {

// Grey on the background, turned upright as the source's Orientation tag says (unless
// autoOrient is off), resize, extent, orientation (--rotate, --flip, --flop), tone (normalize,
// gamma, brightness and contrast), to one bit (the threshold, Otsu's level or a dither),
// invert: in that order, each stage left out when the options and the source do not ask for
// it; the two turns are one where nothing comes between them. The source is the caller's and
// must outlive the rows; throws OptionError or ImageError.
[[nodiscard]] std::unique_ptr<BitRows> prepare(PixelRows& source, const Options& options);

// What a conversion that asks for no preparation still does: turn the picture upright as its
// Orientation tag says, unless `autoOrient` is off, gathering it under `budget` (or within
// maxGatherBytes where there is none).
struct Upright {
    bool autoOrient = true;
    GatherBudget* budget = nullptr;
    uint64_t maxGatherBytes = kDefaultGatherLimit;
};

// The pipeline of one stage, as a conversion that asks for no preparation reads an image: the
// threshold on the samples as the source holds them, without rounding them to 8 bits first
// (thresholdedExactly), then, for a source whose Orientation tag asks it, the turn upright of
// those bits. Throws ImageError.
[[nodiscard]] std::unique_ptr<BitRows> prepare(PixelRows& source, Threshold threshold,
                                               const Upright& upright = {});

}  // namespace xbmcli::image
