// One pixel row from the array initialiser: every element's bits reversed into host order.
#include <cstring>

#include "Common/Tools/Tools.h"
#include "Common/Tools/bit_reverse.h"
#include "Common/Tools/number.h"
#include "Common/Tools/writable.h"
#include "host/filter.h"
#include "kernel/quarnel.h"

namespace xbm {
namespace {

const char* findComma(const char* p) {
    while (*p != ',' && *p != 0) ++p;
    return *p == ',' ? p : nullptr;
}

}  // namespace

int32_t xbmReadRow(const XbmHeader* header, uint8_t* row, int32_t handle, int32_t rowBytes,
                   uint8_t isCharData) {
    if (header == nullptr) return FLT_ERR_BUFFER;
    if (static_cast<int64_t>(rowBytes) != (static_cast<int64_t>(header->width) + 7) / 8) {
        return FLT_ERR_BUFFER;
    }
    if (!isWritable(row, rowBytes)) return FLT_ERR_BUFFER;
    const auto bytes = static_cast<uint32_t>(rowBytes);
    std::memset(row, 0, bytes);
    const uint32_t step = isCharData != 0 ? 1 : 2;
    if (bytes == 0) return FLT_SUCCESS;

    char line[kLineBufferSize];
    uint32_t consumed = 0;
    const char* cursor = line;
    bool wantLine = true;
    bool commaFound = false;
    for (uint32_t index = 0; index < bytes;) {
        if (wantLine) {
            const int32_t rc = xbmReadLine(handle, line, &consumed);
            if (rc != FLT_SUCCESS) return rc;
            cursor = line;
            wantLine = false;
        }
        const char* end = nullptr;
        const auto value = static_cast<uint32_t>(parseLong(cursor, &end));
        // What a number spans holds no comma: the search may begin where it ended.
        const char* comma = findComma(end);
        commaFound = comma != nullptr;
        if (end == cursor) {
            // Words, braces and other text are skipped up to the next comma.
            if (commaFound) {
                cursor = comma + 1;
            } else {
                wantLine = true;
            }
            continue;
        }

        if (step == 1) {
            row[index] = kReversedByte[value & 0xFFu];
        } else {
            // The element's low byte, reversed, is the left one.
            row[index] = kReversedByte[value & 0xFFu];
            if (index + 1 < bytes) row[index + 1] = kReversedByte[(value >> 8) & 0xFFu];
        }
        if (commaFound) {
            cursor = comma + 1;
        } else if (index < bytes - 1) {
            wantLine = true;
        }
        index += step;
    }

    if (commaFound) {
        // The rest of the line belongs to the next row: go back to the cursor.
        const int64_t back = static_cast<int64_t>(cursor - line) - static_cast<int64_t>(consumed);
        const int64_t result =
            QuarnelSeek(handle, static_cast<int32_t>(back), back < 0 ? -1 : 0, QUARNEL_SEEK_CURRENT);
        if (static_cast<int32_t>(static_cast<uint32_t>(result)) < 0) return FLT_ERR_SEEK;
    }
    return FLT_SUCCESS;
}

}  // namespace xbm
