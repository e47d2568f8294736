// The writes a header or a row a call of reference/one_call.h, over the writer's formatter.
// Apart from the reads: Windows' headers, which isWritable needs there, name a macro TextOut.
#include "Tools/text_out.h"
#include "kernel_guard.h"
#include "reference/one_call.h"

namespace xbm {

int32_t xbmWriteHeader(int32_t handle, const XbmHeader* header) {
    if (header == nullptr) return FLT_ERR_TEXT;
    Block work = allocateCleared(1, kWorkBufferSize, kToolsTag);
    if (!work) return FLT_ERR_NO_WORK_MEMORY;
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
