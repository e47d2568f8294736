// The load: every row of the file, decoded, handed to the host's row callback.
#include "Tools/Tools.h"
#include "Tools/row_decode.h"
#include "Tools/rows.h"
#include "Tools/stream_cursor.h"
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

// Every row of the image to the host, each decoded in turn with the decoder inline: a row of a
// few bytes costs little more than its text. A row that decodes sets every one of its bytes,
// and one that fails is handed to no one: the row needs no clearing.
template <uint32_t Step>
int32_t deliverRows(const LoadRequest& request, StreamCursor& cursor, uint8_t* row,
                    uint32_t rowBytes, bool sizeMatches) {
    BitmapRecord* bitmap = request.bitmap;
    for (int32_t i = 0; i < bitmap->height; ++i) {
        if (!sizeMatches) return FLT_ERR_BUFFER;
        int32_t rc = decodeRow<Step>(cursor, row, rowBytes);
        if (rc != FLT_SUCCESS) return rc;
        rc = request.rowCallback(request.userData, bitmap, row, rowFlags(i, *bitmap), i, 1,
                                 request.callbackTag);
        if (rc != FLT_SUCCESS) return rc;
    }
    return FLT_SUCCESS;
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

    // One cursor reads the whole file in large pieces, header and rows alike, from the start
    // where the open left it. It clears the bytes past what it has read, which are all it
    // reads before reads fill them.
    Block block = allocateUncleared(kStreamBlockSize + kStreamSlack, kEntryTag);
    if (!block) return FLT_ERR_NO_MEMORY;
    StreamCursor cursor(file.get(), as<char>(block), kStreamBlockSize, 0, 0);

    XbmHeader header{};
    const int32_t parsed = readHeader(cursor, &header);
    if (parsed != FLT_SUCCESS) return parsed;

    BitmapRecord* bitmap = request->bitmap;
    bitmap->orientation = FLT_ORIENTATION_TOP_DOWN;
    bitmap->planes = kTwoColours;
    bitmap->colorModel = kTwoColours;
    QuarnelSetPalette(bitmap, kPalette, 2);

    // The row size follows the host's bitmap; a size that differs from the file's fails the
    // first row.
    const int64_t rowSize = bytesPerRow(bitmap->width);
    if (rowSize < 0) return FLT_ERR_NO_MEMORY;
    const auto rowBytes = static_cast<uint32_t>(rowSize);
    Block row = allocateCleared(rowBytes, 1, kEntryTag);
    if (!row) return FLT_ERR_NO_MEMORY;

    cursor.moveTo(header.dataOffset);
    cursor.useRuns(runDecoderFor(header.isCharData != 0 ? 1 : 2));
    const bool sizeMatches = static_cast<int64_t>(rowBytes) == bytesPerRow(header.width);

    return header.isCharData != 0
               ? deliverRows<1>(*request, cursor, as<uint8_t>(row), rowBytes, sizeMatches)
               : deliverRows<2>(*request, cursor, as<uint8_t>(row), rowBytes, sizeMatches);
}
