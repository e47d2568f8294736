/*
 * Sizes row buffers against one limit and raises the error for rows read past the end.
 */
#include "prepare/pixels.h"

#include <string>

namespace xbmcli::image {

size_t rowBuffer(uint64_t count, uint64_t size) { return rowBuffer(count, size, count); }

size_t rowBuffer(uint64_t count, uint64_t size, uint64_t width) {
    // Dividing the limit avoids the overflow count * size could have; size 0 skips the division.
    if (size != 0 && count > kMaxRowBuffer / size) {
        throw ImageError("a row of " + std::to_string(width) +
                         " pixels is wider than image preparation handles (" +
                         std::to_string(kMaxRowBuffer >> 20) + " MiB a row buffer)");
    }
    return static_cast<size_t>(count * size);
}

void readPastTheEnd() { throw std::logic_error("a row was read past the last row of an image"); }

}  // namespace xbmcli::image
