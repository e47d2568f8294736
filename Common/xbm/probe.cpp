// The probe: is the host's open file an XBM image, and of what size.
#include "Tools/Tools.h"
#include "Tools/text.h"
#include "kernel_guard.h"
#include "xbm/xbm.h"

namespace xbm {
namespace {

constexpr uint32_t kProbeSize = 1024;
constexpr int32_t kDxfFound = 1;

}  // namespace

int32_t xbmIsDxf(const InfoRequest* request) {
    Block probe = allocateCleared(kProbeSize + 1, 1, kEntryTag);
    if (!probe) return FLT_ERR_NO_MEMORY;
    char* text = as<char>(probe);
    // A failed seek or read leaves the buffer empty, which is no drawing.
    QuarnelSeek(request->handle, 0, 0, QUARNEL_SEEK_START);
    (void)QuarnelRead(request->handle, text, kProbeSize);

    char* cursor = text;
    const char* first = nextToken(cursor, " \t\n\r");
    if (first == nullptr) return FLT_ERR_FORMAT;
    // A leading comment group, or a section opening, marks a drawing.
    bool drawing = equalsIgnoringCase(first, "999");
    if (!drawing && equalsIgnoringCase(first, "0")) {
        const char* second = nextToken(cursor, " \t\n\r");
        drawing = second != nullptr && equalsIgnoringCase(second, "SECTION");
    }
    if (!drawing) return FLT_ERR_FORMAT;
    QuarnelSeek(request->handle, 0, 0, QUARNEL_SEEK_START);
    return kDxfFound;
}

}  // namespace xbm

extern "C" int32_t FLT_CALL fltInfo(InfoRequest* request) noexcept {
    using namespace xbm;
    if (request == nullptr || request->fileInfo == nullptr) return FLT_ERR_NULL_REQUEST;
    if (xbmIsDxf(request) == 1) return FLT_ERR_FORMAT;

    XbmHeader header{};
    const int32_t rc = xbmReadHeader(request->handle, &header);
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
