/*
 * Derives the default limits from the machine's memory and checks a probed image size against
 * limits before its bitmap is allocated. The byte count is computed with overflow checks, and a
 * size that passes a bound comes back as a Status whose words give the numbers.
 */
#include "load_limits.h"

#include <algorithm>
#include <limits>

#include "xbmbase/checked.h"

namespace xbmhost {

Limits Limits::defaults() {
    const uint64_t bytes = std::min(limits::physicalMemory(), limits::addressableMemory()) / 4;
    // At 1 bit per pixel a byte holds 8 pixels: 8 GiB of memory gives 2 GiB of bytes and
    // 17179869184 pixels. An overflow becomes the largest value.
    return Limits{xbmbase::checkedMul(bytes, 8).value_or(std::numeric_limits<uint64_t>::max()),
                  bytes};
}

namespace limits {

std::optional<uint64_t> bitmapBytes(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    return xbmbase::checkedMul(rowBytesFor(width), static_cast<uint64_t>(height));
}

std::string sizeWords(const ImageInfo& info) {
    return "an image of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
           " pixels";
}

std::optional<Status> beyond(const ImageInfo& info, const Limits& limits) {
    // A negative side would make this product meaningless, but bitmapBytes() then gives nothing
    // and the first branch below answers.
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    const std::optional<uint64_t> bytes = bitmapBytes(info.width, info.height);
    std::string words;
    if (!bytes || *bytes > limits.maxBytes) {
        words = sizeWords(info) + " takes " + (bytes ? std::to_string(*bytes) : "too many") +
                " bytes, more than the limit of " + std::to_string(limits.maxBytes) + " bytes";
    } else if (pixels > limits.maxPixels) {
        words = sizeWords(info) + " has " + std::to_string(pixels) +
                " pixels, more than the limit of " + std::to_string(limits.maxPixels) + " pixels";
    } else if (!xbmbase::checkedSize(*bytes)) {
        words = sizeWords(info) + " takes " + std::to_string(*bytes) +
                " bytes, more than this program can address";
    } else {
        return std::nullopt;
    }
    return Status{FLT_ERR_NO_MEMORY, words + " (FLT_ERR_NO_MEMORY)"};
}

}  // namespace limits
}  // namespace xbmhost
