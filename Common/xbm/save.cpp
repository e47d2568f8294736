// The save: rows from the host's callbacks, written as XBM text whose identifiers come from
// the file name.
#include "Tools/Tools.h"
#include "Tools/rows.h"
#include "Tools/text_out.h"
#include "kernel_guard.h"
#include "xbm/xbm.h"

namespace xbm {
namespace {

constexpr uint32_t kIdentifierSize = 260;
constexpr uint8_t kInvertBelow = 127;

bool isIdentifierByte(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

// The identifier from the last component of the name. Returns FLT_ERR_TEXT when it would be
// longer than a file we write can read back.
int32_t deriveIdentifier(const char16_t* fileName, char (&identifier)[kIdentifierSize]) {
    const char16_t* component = fileName;
    for (const char16_t* p = fileName; *p != 0; ++p) {
        if (*p == u'\\' || *p == u'/') component = p + 1;
    }
    identifier[0] = 0;
    // A unit beyond 8 bits has no byte: the identifier is then empty, however long the name.
    for (const char16_t* p = component; *p != 0; ++p) {
        if (*p > 0xFF) return FLT_SUCCESS;
    }
    uint32_t length = 0;
    // C takes no identifier that begins with a digit: "1.xbm" gives "_1_xbm".
    if (*component >= u'0' && *component <= u'9') identifier[length++] = '_';
    for (const char16_t* p = component; *p != 0; ++p) {
        // The declaration line of a longer identifier would not fit a line the reader can take.
        if (length == FLT_IDENTIFIER_MAX) return FLT_ERR_TEXT;
        // Only what C and our reader take as an identifier stays.
        identifier[length++] = isIdentifierByte(*p) ? static_cast<char>(*p) : '_';
    }
    identifier[length] = 0;
    return FLT_SUCCESS;
}

// Calls the host's finish exactly once, after prepare, however the save ends.
class FinishGuard {
public:
    FinishGuard(SaveRequest& request, BitmapRecord*& work, uint8_t*& rowBuffer, void*& colorRecord)
        : request_(request), work_(work), rowBuffer_(rowBuffer), colorRecord_(colorRecord) {}
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;
    ~FinishGuard() {
        (void)request_.finish(request_.bitmap, &work_, &request_.convState, &rowBuffer_,
                              &colorRecord_);
    }

private:
    SaveRequest& request_;
    BitmapRecord*& work_;
    uint8_t*& rowBuffer_;
    void*& colorRecord_;
};

int32_t writeRows(const SaveRequest& request, BitmapRecord* work, uint8_t* rowBuffer,
                  void* colorRecord, TextOut& text, const XbmHeader& header) {
    const int32_t lines = lineCount(*work);
    const bool forward = request.bitmap->orientation == FLT_ORIENTATION_TOP_DOWN;
    const int32_t step = forward ? 1 : -1;
    const int32_t first = forward ? 0 : lines - 1;
    const int32_t end = forward ? lines : -1;
    // The width was refused when negative, so the size is never below zero.
    const auto rowBytes = static_cast<uint32_t>(bytesPerRow(header.width));

    int32_t rc = FLT_SUCCESS;
    for (int32_t index = first; index != end; index += step) {
        rc = request.getRow(request.bitmap, work, rowBuffer, index, 1, request.convState,
                            request.hostValue1, request.hostValue2, colorRecord);
        if (rc != FLT_SUCCESS) {
            // The rows before stay in the file, as when each was written on its own; the host's
            // failure is the one reported.
            (void)text.flush();
            return rc;
        }
        rc = text.row(header, rowBuffer, rowBytes, index == end - step);
        if (rc != FLT_SUCCESS) return rc;
    }
    return text.flush();
}

}  // namespace
}  // namespace xbm

extern "C" int32_t FLT_CALL fltSave(SaveRequest* request) noexcept {
    using namespace xbm;
    if (request == nullptr) return FLT_ERR_NULL_REQUEST;
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    if (request->bitmap == nullptr || request->prepare == nullptr || request->getRow == nullptr ||
        request->finish == nullptr) {
        return FLT_ERR_NULL_REQUEST;
    }

    char identifier[kIdentifierSize];
    const int32_t named = deriveIdentifier(request->fileName, identifier);
    if (named != FLT_SUCCESS) return named;
    if (request->bitsPerPixel != 1) return FLT_ERR_BITS_PER_PIXEL;

    BitmapRecord* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    void* colorRecord = nullptr;
    int32_t state = request->convState;
    const int32_t prepared =
        request->prepare(request->bitmap, &work, 1, &state, &rowBuffer, 1, request->hostValue1,
                         request->hostValue2, &colorRecord);
    request->convState = state;
    FinishGuard finish(*request, work, rowBuffer, colorRecord);
    if (prepared != FLT_SUCCESS) return prepared;
    // A negative size would make the row loop run without end.
    if (work == nullptr || rowBuffer == nullptr || colorRecord == nullptr || work->width < 0 ||
        work->height < 0) {
        return FLT_ERR_BUFFER;
    }

    File file{QuarnelOpen(request->fileName, QUARNEL_OPEN_READ_WRITE | QUARNEL_OPEN_CREATE,
                          QUARNEL_PERMIT_WRITE)};
    if (!file) return FLT_ERR_OPEN;

    XbmHeader header{};
    header.width = work->width;
    header.height = work->height;
    header.name = identifier;
    // One work block for the whole text: all of it for a small image, else a block whose every
    // write goes to the system at once.
    const int64_t size = TextOut::sizeOf(header.width, lineCount(*work));
    const auto capacity =
        static_cast<uint32_t>(size < int64_t{kTextOutBlockSize} ? size : kTextOutBlockSize);
    // Every byte of it is written before it is written out.
    Block block = allocateUncleared(capacity, kToolsTag);
    if (!block) return FLT_ERR_NO_WORK_MEMORY;
    // The open emptied the file and left it at its start: the header needs no rewind.
    TextOut text(file.get(), as<char>(block), capacity);
    const int32_t written = text.header(header);
    if (written != FLT_SUCCESS) return written;

    const auto grey = static_cast<const uint8_t*>(colorRecord)[FLT_COLOR_RECORD_GREY_OFFSET];
    header.invert = grey < kInvertBelow ? 1 : 0;
    const int32_t rc = writeRows(*request, work, rowBuffer, colorRecord, text, header);
    file.reset();  // closed before finish, which the guard calls next
    return rc;
}
