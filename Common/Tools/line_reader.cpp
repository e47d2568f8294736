// The line cursor and the number parser, shared by the header parser and the row decoder.
#include "Tools/Tools.h"
#include "Tools/line_cursor.h"
#include "Tools/line_scan.h"
#include "Tools/number.h"
#include "Tools/seek.h"
#include "Tools/text.h"
#include "Tools/writable.h"
#include "xbmfilter/filter.h"

namespace xbm {

int32_t LineCursor::next() {
    char* const buffer = line_;
    if (!isWritable(buffer, kLineBufferSize)) return FLT_ERR_BUFFER;
    buffer[kLineMax] = 0;
    const int64_t start = seek(handle_, 0, QUARNEL_SEEK_CURRENT);
    if (seekFailed(start)) return FLT_ERR_SEEK;

    const int32_t n = QuarnelRead(handle_, buffer, static_cast<uint32_t>(kLineMax));
    if (n < 0) return FLT_ERR_READ;
    if (n == 0) return FLT_ERR_TEXT;

    bool content = false;
    int32_t i = 0;
    for (;; ++i) {
        i = nextSpecial(buffer, i, n, content);
        if (i == n) break;
        const char c = buffer[i];
        if (c == '\n' || c == '\r') {
            if (content) break;
            buffer[i] = ' ';
        } else if (c == '\t') {
            buffer[i] = ' ';
        } else {
            return FLT_ERR_TEXT;
        }
    }

    // Where the next read starts, relative to the line's first byte: past the line break, or
    // past the end of a file that ended without one.
    int32_t advance = i + 1;
    if (i == n && n == kLineMax) {
        // Too long for the buffer: keep everything up to the last comma and go on right after
        // it, so that no byte of the next value is lost.
        int32_t comma = kLineMax - 1;
        while (comma >= 0 && buffer[comma] != ',') --comma;
        if (comma < 0) return FLT_ERR_TEXT;
        i = comma + 1;
        advance = i;
    }
    buffer[i] = 0;
    const int64_t after = start + advance;
    if (seekFailed(seek(handle_, after, QUARNEL_SEEK_START))) return FLT_ERR_SEEK;
    consumed_ = static_cast<uint32_t>(advance);
    return FLT_SUCCESS;
}

int32_t LineCursor::positionOf(const char* at, uint32_t& position) const {
    const int64_t now = seek(handle_, 0, QUARNEL_SEEK_CURRENT);
    if (seekFailed(now)) return FLT_ERR_SEEK;
    // The line began consumed_ bytes before where the file stands now. The header record holds
    // 32 bits; a header that runs past 4 GiB is a position it cannot name.
    const int64_t found = now - consumed_ + (at - line_);
    if (found > int64_t{UINT32_MAX}) return FLT_ERR_SEEK;
    position = static_cast<uint32_t>(found);
    return FLT_SUCCESS;
}

int32_t LineCursor::seekBackTo(const char* at) const {
    const int64_t back = static_cast<int64_t>(at - line_) - static_cast<int64_t>(consumed_);
    return seekFailed(seek(handle_, back, QUARNEL_SEEK_CURRENT)) ? FLT_ERR_SEEK : FLT_SUCCESS;
}

int32_t parseLongFully(const char* text, const char** end) {
    const char* p = text;
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }

    uint32_t base = 10;
    if (*p == '0') {
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }

    const char* digits = p;
    uint32_t value = 0;
    bool overflow = false;
    for (;; ++p) {
        const uint32_t digit = kDigitValue[static_cast<unsigned char>(*p)];
        if (digit >= base) break;
        // The same test as value < 0xFFFFFFFF / base, or value equal to it and digit at most
        // 0xFFFFFFFF % base, without the divisions. A digit that does not fit leaves the value
        // as it was.
        const uint64_t next = uint64_t{value} * base + digit;
        if (next > 0xFFFFFFFFu) {
            overflow = true;
        } else {
            value = static_cast<uint32_t>(next);
        }
    }

    if (p == digits) {
        if (end != nullptr) *end = text;
        return 0;
    }
    if (end != nullptr) *end = p;
    if (overflow || (negative && value > 0x80000000u) || (!negative && value > 0x7FFFFFFFu)) {
        return negative ? INT32_MIN : INT32_MAX;
    }
    // Two's complement negation in unsigned arithmetic; 0x80000000 maps onto INT32_MIN.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t xbmParseLong(const char* text, const char** end) { return parseLong(text, end); }

}  // namespace xbm
