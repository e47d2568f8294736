// The load: every row of the file, decoded, handed to the host's row callback.
#include "Tools/Tools.h"
#include "Tools/rows.h"
#include "Tools/seek.h"
#include "kernel_guard.h"
#include "xbm/xbm.h"

namespace xbm {
namespace {

constexpr uint32_t kPalette[2] = {0x00FFFFFFu, 0x00000000u};  // 0 white, 1 black
constexpr int32_t kTwoColours = 2;

int32_t rowFlags(int32_t index, const BitmapRecord& bitmap) {
    int32_t flags = FLT_ROW_ALWAYS;
    if (index == 0) flags |= FLT_ROW_FIRST;
    if (static_cast<int64_t>(index) == static_cast<int64_t>(lineCount(bitmap)) - 1) {
        flags |= FLT_ROW_LAST;
    }
    return flags;
}

}  // namespace
}  // namespace xbm

extern "C" int32_t FLT_CALL fltLoad(LoadRequest* request) noexcept {
    using namespace xbm;
    if (request == nullptr) return FLT_ERR_NULL_REQUEST;
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    if (request->bitmap == nullptr || request->rowCallback == nullptr) return FLT_ERR_NULL_REQUEST;

    File file{QuarnelOpen(request->fileName, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ)};
    if (!file) return FLT_ERR_OPEN;

    XbmHeader header{};
    const int32_t parsed = xbmReadHeader(file.get(), &header);
    if (parsed != FLT_SUCCESS) return parsed;

    BitmapRecord* bitmap = request->bitmap;
    bitmap->orientation = FLT_ORIENTATION_TOP_DOWN;
    bitmap->planes = kTwoColours;
    bitmap->colorModel = kTwoColours;
    QuarnelSetPalette(bitmap, kPalette, 2);

    // The row size follows the host's bitmap; the decoder refuses one that differs from the file.
    const int64_t rowSize = bytesPerRow(bitmap->width);
    if (rowSize < 0) return FLT_ERR_NO_MEMORY;
    const auto rowBytes = static_cast<uint32_t>(rowSize);
    Block row = allocateCleared(rowBytes, 1, kEntryTag);
    if (!row) return FLT_ERR_NO_MEMORY;

    if (seekFailed(seek(file.get(), header.dataOffset, QUARNEL_SEEK_START))) return FLT_ERR_SEEK;

    int32_t rc = FLT_SUCCESS;
    for (int32_t i = 0; i < bitmap->height; ++i) {
        rc = xbmReadRow(file.get(), &header, as<uint8_t>(row), rowBytes);
        if (rc != FLT_SUCCESS) break;
        rc = request->rowCallback(request->userData, bitmap, as<uint8_t>(row), rowFlags(i, *bitmap),
                                  i, 1, request->callbackTag);
        if (rc != FLT_SUCCESS) break;
    }
    return rc;
}
