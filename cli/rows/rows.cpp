#include "rows/rows.h"

#include <optional>
#include <vector>

#include "xbmbase/checked.h"

namespace xbmcli {

void eachRow(RowReader& reader, const RowFn& fn) {
    std::vector<uint8_t> row(rowBufferSize(rowBytes(reader.width()), 1, reader.width()));
    for (int32_t y = 0; y < reader.height(); ++y) {
        reader.read(row.data());
        fn(row.data());
    }
}

size_t rowBufferSize(uint64_t count, uint64_t size, int32_t width) {
    const std::optional<uint64_t> bytes = xbmbase::checkedMul(count, size);
    if (!bytes || *bytes > kMaxRowBuffer) {
        throw ConvertError("an image " + std::to_string(width) +
                           " pixels wide is wider than xbm converts");
    }
    return static_cast<size_t>(*bytes);  // at most kMaxRowBuffer
}

}  // namespace xbmcli
