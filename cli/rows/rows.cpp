/*
 * Passes rows from a reader to a writer through one buffer, whose size is checked against
 * kMaxRowBuffer before it is allocated.
 */
#include "rows/rows.h"

#include <optional>
#include <vector>

#include "xbmbase/checked.h"

namespace xbmcli {

void copyRows(BitRows& reader, RowWriter& writer) {
    const auto width = static_cast<int32_t>(reader.width());  // at most kMaxSide
    std::vector<uint8_t> row(rowBufferSize(rowBytes(width), 1, width));
    for (uint32_t y = 0; y < reader.height(); ++y) {
        reader.read(row.data());
        writer.write(row.data());
    }
}

size_t rowBufferSize(uint64_t count, uint64_t size, int32_t width) {
    const std::optional<uint64_t> bytes = xbmbase::checkedMul(count, size);
    // An empty result means that the product passed 64 bits; it is refused in the same words as a
    // large one.
    if (!bytes || *bytes > kMaxRowBuffer) {
        throw ConvertError("an image " + std::to_string(width) +
                           " pixels wide is wider than xbm converts");
    }
    return static_cast<size_t>(*bytes);  // at most kMaxRowBuffer
}

}  // namespace xbmcli
