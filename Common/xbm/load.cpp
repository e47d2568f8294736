// The load: every row of the file, decoded, handed to the host's row callback.
#include "Tools/Tools.h"
#include "Tools/row_decode.h"
#include "Tools/rows.h"
#include "Tools/seek.h"
#include "Tools/stream_cursor.h"
#include "kernel_guard.h"
#include "xbm/observed.h"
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

// Rows of this many bytes or fewer are decoded many at a time where a line holds them.
constexpr uint32_t kNarrowRowBytes = 16;
// More rows than the longest line can hold entries.
constexpr uint32_t kSpanRows = 64;

// An odd row of 16-bit elements drops its last element's high byte: its elements are decoded as
// rows one byte longer, which read the same text, and the dropped bytes then closed up. The
// span has room for the longer rows.
inline uint32_t spanStride(uint32_t step, uint32_t rowBytes) {
    return step == 2 && rowBytes % 2 != 0 ? rowBytes + 1 : rowBytes;
}

// The rows of a span whose entries all follow, in the usual layout, on the line where the row
// before them ended; returns how many, with at past the last of them. Each is the row that
// decodeRow would make of it: the next line of such a row is the rest of this one, and the
// usual entries are read alike wherever a row begins. A row only partly there is left whole to
// decodeRow, which may find the rest of it on another line.
template <uint32_t Step>
uint32_t wholeRowsOnLine(StreamCursor& cursor, const char*& at, uint8_t* span, uint32_t rowBytes,
                         uint32_t rows) {
    const uint32_t stride = spanStride(Step, rowBytes);
    const char* from = at;
    const uint32_t reached = usualEntries<Step>(cursor, at, span, 0, rows * stride);
    const uint32_t whole = reached / stride;
    if (whole * stride != reached) {
        // Decoded again, to where the last whole row ends.
        at = from;
        if (whole != 0) (void)usualEntries<Step>(cursor, at, span, 0, whole * stride);
    }
    if (stride != rowBytes) {
        // Forward, so that no row is overwritten before it has moved.
        for (uint32_t k = 1; k < whole; ++k) {
            for (uint32_t b = 0; b < rowBytes; ++b) span[k * rowBytes + b] = span[k * stride + b];
        }
    }
    return whole;
}

// Every row of the image to the host, each decoded in turn with the decoder inline: a row of a
// few bytes costs little more than its text. A row that decodes sets every one of its bytes,
// and one that fails is handed to no one: the rows need no clearing. With a span (spanRows of
// them), the rows that follow on a line are decoded together.
template <uint32_t Step, typename Observer>
int32_t deliverRows(const LoadRequest& request, StreamCursor& cursor, uint8_t* rows,
                    uint32_t rowBytes, uint32_t spanRows, bool sizeMatches, Observer observer) {
    BitmapRecord* bitmap = request.bitmap;
    // The host may change the height in a callback: it is read again for every row.
    for (int32_t i = 0; i < bitmap->height;) {
        if (!sizeMatches) return FLT_ERR_BUFFER;
        int32_t rc = decodeRow<Step>(cursor, rows, rowBytes, observer);
        if (rc != FLT_SUCCESS) return rc;
        rc = request.rowCallback(request.userData, bitmap, rows, rowFlags(i, *bitmap), i, 1,
                                 request.callbackTag);
        if (rc != FLT_SUCCESS) return rc;
        ++i;
        const char* at = spanRows > 1 && i < bitmap->height ? cursor.restOfLine() : nullptr;
        if (at == nullptr) continue;
        const auto left = static_cast<uint32_t>(bitmap->height - i);
        const uint32_t whole =
            wholeRowsOnLine<Step>(cursor, at, rows, rowBytes, left < spanRows ? left : spanRows);
        for (uint32_t k = 0; k < whole && i < bitmap->height; ++k, ++i) {
            rc = request.rowCallback(request.userData, bitmap, rows + k * rowBytes,
                                     rowFlags(i, *bitmap), i, 1, request.callbackTag);
            if (rc != FLT_SUCCESS) return rc;
        }
        if (whole != 0) {
            // The rows taken are handed over already: nothing of the next one is read.
            observer.valuesTaken(cursor, at, 0);
            rc = cursor.seekBackTo(at);
            if (rc != FLT_SUCCESS) return rc;
        }
    }
    return FLT_SUCCESS;
}

// The load from the handle's start, the file's bytes read on from there: what fltLoad does once
// it has opened the file.
template <typename Observer>
int32_t loadFrom(int32_t handle, const LoadRequest& request, Observer observer,
                 ParseObserver* lineObserver) {
    // One cursor reads the whole file in large pieces, header and rows alike, from the start
    // where the open left it. It clears the bytes past what it has read, which are all it
    // reads before reads fill them.
    Block block = allocateUncleared(kStreamBlockSize + kStreamSlack, kEntryTag);
    if (!block) return FLT_ERR_NO_MEMORY;
    StreamCursor cursor(handle, as<char>(block), kStreamBlockSize, 0, 0);
    cursor.observe(lineObserver);

    XbmHeader header{};
    const int32_t parsed = lineObserver != nullptr ? readHeader(cursor, &header, *lineObserver)
                                                   : readHeader(cursor, &header);
    if (parsed != FLT_SUCCESS) return parsed;

    BitmapRecord* bitmap = request.bitmap;
    bitmap->orientation = FLT_ORIENTATION_TOP_DOWN;
    bitmap->planes = kTwoColours;
    bitmap->colorModel = kTwoColours;
    QuarnelSetPalette(bitmap, kPalette, 2);

    // The row size follows the host's bitmap; a size that differs from the file's fails the
    // first row.
    const int64_t rowSize = bytesPerRow(bitmap->width);
    if (rowSize < 0) return FLT_ERR_NO_MEMORY;
    const auto rowBytes = static_cast<uint32_t>(rowSize);
    const bool narrow = rowBytes != 0 && rowBytes <= kNarrowRowBytes;
    const uint32_t spanRows = narrow ? kSpanRows : 1;
    const uint32_t stride =
        narrow ? spanStride(header.isCharData != 0 ? 1 : 2, rowBytes) : rowBytes;
    Block rows = allocateCleared(stride, spanRows, kEntryTag);
    if (!rows) return FLT_ERR_NO_MEMORY;

    cursor.moveTo(header.dataOffset);
    cursor.useRuns(runDecoderFor(header.isCharData != 0 ? 1 : 2));
    const bool sizeMatches = static_cast<int64_t>(rowBytes) == bytesPerRow(header.width);
    // No row at all would run for a negative height, and the load would say every row was
    // delivered: the bitmap is refused as one of a wrong width is.
    if (bitmap->height < 0) return FLT_ERR_BUFFER;

    return header.isCharData != 0 ? deliverRows<1>(request, cursor, as<uint8_t>(rows), rowBytes,
                                                   spanRows, sizeMatches, observer)
                                  : deliverRows<2>(request, cursor, as<uint8_t>(rows), rowBytes,
                                                   spanRows, sizeMatches, observer);
}

}  // namespace

int32_t loadObserved(int32_t handle, const LoadRequest& request, ParseObserver& observer) {
    if (request.bitmap == nullptr || request.rowCallback == nullptr) return FLT_ERR_NULL_REQUEST;
    if (seekFailed(seek(handle, 0, QUARNEL_SEEK_START))) return FLT_ERR_SEEK;
    return loadFrom(handle, request, Observed{observer}, &observer);
}

}  // namespace xbm

extern "C" int32_t FLT_CALL fltLoad(LoadRequest* request) noexcept {
    using namespace xbm;
    if (request == nullptr) return FLT_ERR_NULL_REQUEST;
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    if (request->bitmap == nullptr || request->rowCallback == nullptr) return FLT_ERR_NULL_REQUEST;

    File file{QuarnelOpen(request->fileName, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ)};
    if (!file) return FLT_ERR_OPEN;
    return loadFrom(file.get(), *request, Unobserved{}, nullptr);
}
