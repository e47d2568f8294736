// One pixel row from the array initialiser: every element's bits reversed into host order.
#include <cstring>

#include "Tools/Tools.h"
#include "Tools/bit_reverse.h"
#include "Tools/number.h"
#include "Tools/writable.h"
#include "xbmfilter/filter.h"
#include "xbmfilter/quarnel.h"

namespace xbm {
namespace {

const char* findComma(const char* p) {
    while (*p != ',' && *p != 0) ++p;
    return *p == ',' ? p : nullptr;
}

// Step is the row bytes an element fills: 1 for 8-bit data, 2 for 16-bit data.
template <uint32_t Step>
int32_t decodeRow(uint8_t* row, uint32_t bytes, int32_t handle) {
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
        // The usual text, blanks, "0x", two or four hex digits, blanks and a comma, in a tight
        // loop: this is what the general steps below make of it. Anything else leaves the loop
        // with nothing consumed.
        for (;;) {
            const char* p = cursor;
            while (*p == ' ') ++p;
            if (p[0] != '0' || (p[1] | 0x20) != 'x') break;
            const char* q = p + 2;
            // Each byte is looked at only when the one before it was a digit, so that no read
            // passes the end of the text.
            const uint32_t d0 = kDigitValue[static_cast<unsigned char>(q[0])];
            if (d0 >= 16) break;
            const uint32_t d1 = kDigitValue[static_cast<unsigned char>(q[1])];
            if (d1 >= 16) break;
            uint32_t value = d0 << 4 | d1;
            if (Step == 2 && kDigitValue[static_cast<unsigned char>(q[2])] < 16) {
                // Four digits are what 16-bit data holds: looked for first.
                const uint32_t d2 = kDigitValue[static_cast<unsigned char>(q[2])];
                const uint32_t d3 = kDigitValue[static_cast<unsigned char>(q[3])];
                if (d3 >= 16) break;
                value = value << 8 | d2 << 4 | d3;
                q += 4;
                if (*q != ',') {
                    if (kDigitValue[static_cast<unsigned char>(*q)] < 16) break;
                    while (*q == ' ') ++q;
                    if (*q != ',') break;
                }
            } else if (q[2] == ',') {
                q += 2;
            } else {
                const uint32_t d2 = kDigitValue[static_cast<unsigned char>(q[2])];
                if (d2 < 16) {
                    const uint32_t d3 = kDigitValue[static_cast<unsigned char>(q[3])];
                    if (d3 >= 16) break;
                    value = value << 8 | d2 << 4 | d3;
                    q += 4;
                    if (*q != ',' && kDigitValue[static_cast<unsigned char>(*q)] < 16) break;
                } else {
                    q += 2;
                }
                // Blanks may stand before the comma, as in the text this module writes.
                while (*q == ' ') ++q;
                if (*q != ',') break;
            }
            row[index] = kReversedByte[value & 0xFFu];
            if (Step == 2 && index + 1 < bytes) row[index + 1] = kReversedByte[value >> 8];
            commaFound = true;
            cursor = q + 1;
            index += Step;
            if (index >= bytes) break;
        }
        if (index >= bytes) break;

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

        // For 16-bit data the element's low byte, reversed, is the left one.
        row[index] = kReversedByte[value & 0xFFu];
        if (Step == 2 && index + 1 < bytes) row[index + 1] = kReversedByte[(value >> 8) & 0xFFu];
        if (commaFound) {
            cursor = comma + 1;
        } else if (index < bytes - 1) {
            wantLine = true;
        }
        index += Step;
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
    if (bytes == 0) return FLT_SUCCESS;
    return isCharData != 0 ? decodeRow<1>(row, bytes, handle) : decodeRow<2>(row, bytes, handle);
}

}  // namespace xbm
