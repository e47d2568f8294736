// Rows of a two-colour palette made 1 for black, whichever colour the palette gives value 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rows/rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

class RowNormaliser {
public:
    RowNormaliser(int32_t width, const xbmhost::ImageInfo& info)
        : bytes_(rowBytes(width)),
          flip_(xbmhost::greyOf(info.palette[1]) > xbmhost::greyOf(info.palette[0]) ? uint8_t{0xFF}
                                                                                    : uint8_t{0}),
          lastMask_(static_cast<uint8_t>(width % 8 == 0 ? 0xFFu : 0xFFu << (8 - width % 8))) {}

    // The last byte is made with its padding cleared at once: a narrow image is mostly last
    // bytes.
    void apply(const uint8_t* in, uint8_t* out) const {
        if (bytes_ == 0) return;
        const uint32_t last = bytes_ - 1;
        for (uint32_t i = 0; i < last; ++i) out[i] = static_cast<uint8_t>(in[i] ^ flip_);
        out[last] = static_cast<uint8_t>((in[last] ^ flip_) & lastMask_);
    }

    // `rows` rows, one after another in both: a row of one byte, a narrow strip's, is a byte
    // of a loop the compiler widens.
    void applyRows(const uint8_t* in, uint8_t* out, size_t rows) const {
        if (bytes_ == 1) {
            const auto mask = static_cast<uint8_t>(lastMask_);
            for (size_t k = 0; k < rows; ++k) out[k] = static_cast<uint8_t>((in[k] ^ flip_) & mask);
            return;
        }
        for (size_t k = 0; k < rows; ++k, in += bytes_, out += bytes_) apply(in, out);
    }

private:
    uint32_t bytes_;
    uint8_t flip_;      // every bit inverted where value 1 is the light one
    uint8_t lastMask_;  // the bits of the last byte inside the width
};

}  // namespace xbmcli
