// Rows of a two-colour palette made 1 for black, whichever colour the palette gives value 1.
#pragma once

#include <cstdint>

#include "image/rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

class RowNormaliser {
public:
    RowNormaliser(int32_t width, const xbmhost::ImageInfo& info)
        : width_(width),
          invert_(xbmhost::greyOf(info.palette[1]) > xbmhost::greyOf(info.palette[0])) {}

    void apply(const uint8_t* in, uint8_t* out) const {
        const uint32_t bytes = rowBytes(width_);
        for (uint32_t i = 0; i < bytes; ++i) {
            out[i] = invert_ ? static_cast<uint8_t>(~in[i]) : in[i];
        }
        clearPadding(out, width_);
    }

private:
    int32_t width_;
    bool invert_;
};

}  // namespace xbmcli
