// The probe: is the host's open file an XBM image, and of what size.
#include <cstddef>

#include "Tools/Tools.h"
#include "Tools/seek.h"
#include "Tools/stream_cursor.h"
#include "Tools/text.h"
#include "kernel_guard.h"
#include "xbm/observed.h"
#include "xbm/xbm.h"

namespace xbm {
namespace {

constexpr uint32_t kProbeSize = kDrawingWindow;
// The probe's block, which the header parse then reads on in: the header nearly always lies in
// the probe's bytes already.
constexpr uint32_t kProbeBlockSize = 4 * 1024;
static_assert(kProbeBlockSize >= kProbeSize + kLineBufferSize);

// What marks a drawing, split off as the C tokeniser splits words.
constexpr const char* kProbeDelimiters = " \t\n\r";

// The next token of text[at, n), as the C tokeniser finds it, without changing the text; a NUL
// ends the text.
bool token(const char* text, size_t n, size_t& at, const char*& start, size_t& length) {
    while (at < n && text[at] != 0 && isDelimiter(text[at], kProbeDelimiters)) ++at;
    if (at == n || text[at] == 0) return false;
    start = text + at;
    while (at < n && text[at] != 0 && !isDelimiter(text[at], kProbeDelimiters)) ++at;
    length = static_cast<size_t>(text + at - start);
    return true;
}

bool tokenIs(const char* start, size_t length, const char* word) {
    for (size_t i = 0; i < length; ++i) {
        if (word[i] == 0 || lowerAscii(start[i]) != lowerAscii(word[i])) return false;
    }
    return word[length] == 0;
}

// fltInfo's probe and header parse over one block: the drawing test on the first kProbeSize
// bytes, then the header from those bytes on. The handle is left at 0 for a drawing, else
// where the drawing check's read and xbmReadHeader would leave it. An observer is told of the
// drawing and of the header's lines.
int32_t probeAndParse(int32_t handle, XbmHeader& header, ParseObserver* observer) {
    Block block = allocateUncleared(kProbeBlockSize + kStreamSlack, kEntryTag);
    // Without a probe buffer no drawing is found, and the header parse goes its own way.
    if (!block) return xbmReadHeader(handle, &header);
    char* text = as<char>(block);
    const bool rewound = !seekFailed(seek(handle, 0, QUARNEL_SEEK_START));
    const int32_t n = QuarnelRead(handle, text, kProbeSize);
    // A failed read leaves the buffer empty, which is no drawing.
    Drawing drawing;
    if (n > 0 && opensADrawing(text, static_cast<size_t>(n), drawing)) {
        if (observer != nullptr) {
            observer->drawing(drawing.first - text, drawing.first, drawing.firstLength,
                              drawing.second, drawing.secondLength);
        }
        QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START);
        return FLT_ERR_FORMAT;
    }
    if (!rewound || n < 0 || static_cast<uint32_t>(n) > kProbeSize) {
        return xbmReadHeader(handle, &header);
    }
    // The bytes from the start are in the block and the file stands just after them, where
    // the parse must leave it.
    StreamCursor cursor(handle, text, kProbeBlockSize, 0, static_cast<uint32_t>(n));
    cursor.observe(observer);
    int32_t rc =
        observer != nullptr ? readHeader(cursor, &header, *observer) : readHeader(cursor, &header);
    if (cursor.hasRead() && seekFailed(seek(handle, n, QUARNEL_SEEK_START)) && rc == FLT_SUCCESS) {
        rc = FLT_ERR_SEEK;
    }
    return rc;
}

}  // namespace

bool opensADrawing(const char* text, size_t n, Drawing& drawing) {
    size_t at = 0;
    const char* first = nullptr;
    size_t length = 0;
    if (!token(text, n, at, first, length)) return false;
    drawing = Drawing{first, length, nullptr, 0};
    if (tokenIs(first, length, "999")) return true;
    if (!tokenIs(first, length, "0")) return false;
    if (at < n && text[at] != 0) ++at;  // the tokeniser steps over the delimiter it ended at
    const char* second = nullptr;
    if (!token(text, n, at, second, length) || !tokenIs(second, length, "SECTION")) return false;
    drawing.second = second;
    drawing.secondLength = length;
    return true;
}

int32_t probeObserved(int32_t handle, XbmHeader& header, ParseObserver& observer) {
    header = XbmHeader{};
    return probeAndParse(handle, header, &observer);
}

}  // namespace xbm

extern "C" int32_t FLT_CALL fltInfo(InfoRequest* request) noexcept {
    using namespace xbm;
    if (request == nullptr || request->fileInfo == nullptr) return FLT_ERR_NULL_REQUEST;

    XbmHeader header{};
    const int32_t rc = probeAndParse(request->handle, header, nullptr);
    if (rc != FLT_SUCCESS) return rc;

    FileInfo* info = request->fileInfo;
    info->format = FLT_FORMAT_XBM;
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = 1;
    info->hasHotSpot = 0;
    info->imageCount = 1;
    // Lines are padded to whole 32-bit words.
    const uint32_t bitsPerLine =
        static_cast<uint32_t>(info->bitsPerPixel) * static_cast<uint32_t>(info->width);
    const uint32_t bytesPerLine = ((bitsPerLine + 31u) >> 3) & 0x1FFFFFFCu;
    const uint64_t memorySize =
        static_cast<uint64_t>(bytesPerLine) * static_cast<uint32_t>(info->height);
    info->memorySizeLow = static_cast<uint32_t>(memorySize);
    info->memorySizeHigh = static_cast<uint32_t>(memorySize >> 32);
    return FLT_SUCCESS;
}
