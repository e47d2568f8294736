// The reads a line or a row a call of reference/one_call.h, over the line cursor and the row
// decoder.
#include <cstring>

#include "Tools/line_cursor.h"
#include "Tools/row_decode.h"
#include "Tools/rows.h"
#include "Tools/writable.h"
#include "reference/one_call.h"

namespace xbm {

int32_t xbmReadLine(int32_t handle, char* buffer, uint32_t* consumed) {
    LineCursor cursor(handle, buffer);
    const int32_t rc = cursor.next();
    if (rc == FLT_SUCCESS && consumed != nullptr) *consumed = cursor.consumed();
    return rc;
}

int32_t xbmReadRow(int32_t handle, const XbmHeader* header, uint8_t* row, uint32_t rowBytes) {
    if (header == nullptr) return FLT_ERR_BUFFER;
    if (static_cast<int64_t>(rowBytes) != bytesPerRow(header->width)) return FLT_ERR_BUFFER;
    if (!isWritable(row, rowBytes)) return FLT_ERR_BUFFER;
    std::memset(row, 0, rowBytes);
    if (rowBytes == 0) return FLT_SUCCESS;
    char buffer[kLineBufferSize];
    LineCursor lines(handle, buffer);
    return header->isCharData != 0 ? decodeRow<1>(lines, row, rowBytes)
                                   : decodeRow<2>(lines, row, rowBytes);
}

}  // namespace xbm
