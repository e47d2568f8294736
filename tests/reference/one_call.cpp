// The one-call forms of reference/one_call.h over the module's code.
#include "reference/one_call.h"

#include <cstring>

#include "Tools/line_cursor.h"
#include "Tools/row_decode.h"
#include "Tools/rows.h"
#include "Tools/text_out.h"
#include "Tools/writable.h"
#include "kernel_guard.h"

namespace xbm {

int32_t xbmReadLine(int32_t handle, char* buffer, uint32_t* consumed) {
    LineCursor cursor(handle, buffer);
    const int32_t rc = cursor.next();
    if (rc == FLT_SUCCESS && consumed != nullptr) *consumed = cursor.consumed();
    return rc;
}

int32_t xbmReadRow(int32_t handle, const XbmHeader* header, uint8_t* row, uint32_t rowBytes) {
    if (header == nullptr) return FLT_ERR_BUFFER;
    // The size must match exactly, and it is compared in 64 bits so that a rowBytes above the
    // signed 32-bit range does not turn negative.
    if (static_cast<int64_t>(rowBytes) != bytesPerRow(header->width)) return FLT_ERR_BUFFER;
    if (!isWritable(row, rowBytes)) return FLT_ERR_BUFFER;
    // Cleared before any value is read, so bytes the decoder has not stored when it fails are zero
    // and not the caller's old data.
    std::memset(row, 0, rowBytes);
    if (rowBytes == 0) return FLT_SUCCESS;
    char buffer[kLineBufferSize];
    // Cursor and buffer last for this call only; the handle's file position is all that leads from
    // one row to the next.
    LineCursor lines(handle, buffer);
    return header->isCharData != 0 ? decodeRow<1>(lines, row, rowBytes)
                                   : decodeRow<2>(lines, row, rowBytes);
}

int32_t xbmWriteHeader(int32_t handle, const XbmHeader* header) {
    if (header == nullptr) return FLT_ERR_TEXT;
    Block work = allocateCleared(1, kWorkBufferSize, kToolsTag);
    if (!work) return FLT_ERR_NO_WORK_MEMORY;
    // The seek waits for the block, so a failed allocation leaves the file position alone.
    // xbmWriteRow makes no such seek, so the header goes first and the rows follow in order.
    if (QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START) < 0) return FLT_ERR_SEEK;
    TextOut text(handle, as<char>(work), kWorkBufferSize);
    const int32_t rc = text.header(*header);
    if (rc != FLT_SUCCESS) return rc;
    return text.flush();
}

int32_t xbmWriteRow(int32_t handle, const XbmHeader* header, const uint8_t* row, uint32_t rowBytes,
                    bool isLastRow) {
    if (header == nullptr) return FLT_ERR_TEXT;
    Block work = allocateCleared(kWorkBufferSize, 1, kToolsTag);
    if (!work) return FLT_ERR_NO_WORK_MEMORY;
    TextOut text(handle, as<char>(work), kWorkBufferSize);
    const int32_t rc = text.row(*header, row, rowBytes, isLastRow);
    if (rc != FLT_SUCCESS) return rc;
    return text.flush();
}

}  // namespace xbm
