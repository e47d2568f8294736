// The row decoder's steps, shared by the row a call (tests/reference) and the load, which decodes
// its rows inline.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Tools/Tools.h"
#include "Tools/bit_reverse.h"
#include "Tools/line_cursor.h"
#include "Tools/number.h"
#include "Tools/observer.h"
#include "Tools/stream_cursor.h"
#include "xbmfilter/filter.h"

namespace xbm {

inline const char* findComma(const char* p) {
    while (*p != ',' && *p != 0) ++p;
    return *p == ',' ? p : nullptr;
}

// The usual text, blanks, "0x", two or four hex digits, blanks and a comma, in a tight loop:
// what the general steps of decodeRow make of it. Stops at the end of the row or before the
// first text of any other form, with nothing of that consumed; returns the index it reached.
template <uint32_t Step>
inline uint32_t decodeUsualEntries(const char*& at, uint8_t* row, uint32_t index, uint32_t bytes) {
    while (index < bytes) {
        const char* p = at;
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
        at = q + 1;
        index += Step;
    }
    return index;
}

// The usual entries from at: a line of the streaming cursor is followed by the room its
// vector decoders read ahead into. They take a few entries at a time, so are not worth their
// set-up for the last few of a row.
template <uint32_t Step>
inline uint32_t usualEntries(LineCursor& /*lines*/, const char*& at, uint8_t* row, uint32_t index,
                             uint32_t bytes) {
    return decodeUsualEntries<Step>(at, row, index, bytes);
}

template <uint32_t Step>
inline uint32_t usualEntries(StreamCursor& lines, const char*& at, uint8_t* row, uint32_t index,
                             uint32_t bytes) {
    if (lines.runs() != nullptr && bytes - index >= 4 * Step) {
        index = lines.runs()(at, row, index, bytes);
    }
    return decodeUsualEntries<Step>(at, row, index, bytes);
}

// Only blanks are left of the line from at.
inline bool onlyBlanksLeft(const char* at) {
    while (*at == ' ') ++at;
    return *at == 0;
}

// The usual entries of the lines that follow the current one, while its text is all taken: each
// line's entries are decoded straight from the block, the run decoder checking every byte of
// them, and the cursor then takes the line from its start, as next() would, looking only at the
// bytes past the entries. Each line's entries decode as they would once the line was read: they
// are all plain text, and the line break that ends a line stops the decoders as the NUL does.
// Returns the index reached, with at in the current line; rc is set where the line is refused.
// More usual entries than a line of kLineMax bytes holds: each takes five bytes at least.
inline constexpr uint32_t kWindowEntries = kLineBufferSize / 5 + 1;

template <uint32_t Step>
inline uint32_t entriesOfFollowingLines(StreamCursor& lines, const char*& at, uint8_t* row,
                                        uint32_t index, uint32_t bytes, int32_t& rc) {
    while (index < bytes && onlyBlanksLeft(at)) {
        const char* text = lines.followingText();
        if (text == nullptr) break;
        // No more entries than a line's window holds, so that a long line, which is cut and
        // then read again from its start, costs at most a window's entries twice.
        const uint32_t limit =
            bytes - index > kWindowEntries * Step ? index + kWindowEntries * Step : bytes;
        const char* reachedAt = text;
        const uint32_t reached = usualEntries<Step>(lines, reachedAt, row, index, limit);
        if (reached == index) break;
        rc = lines.enterFollowingLine(reachedAt);
        if (rc != FLT_SUCCESS) return index;
        if (reachedAt == nullptr) {
            // The line was cut before the last entry taken: its entries are decoded again from
            // its start, as the general steps read it.
            at = lines.line();
            return index;
        }
        at = reachedAt;
        index = reached;
    }
    return index;
}

// A row of bytes (at least one) bytes, decoded into the cleared row. A row
// that decodes has every one of its bytes set. Step is the row bytes an element fills: 1 for
// 8-bit data, 2 for 16-bit data. Lines is the LineCursor of one call or the load's
// StreamCursor; an Observer other than Unobserved is told of every value taken and every text
// skipped.
template <uint32_t Step, typename Lines, typename Observer = Unobserved>
inline int32_t decodeRow(Lines& lines, uint8_t* row, uint32_t bytes, Observer observer = {}) {
    const char* at = nullptr;
    bool wantLine = true;
    bool commaFound = false;
    for (uint32_t index = 0; index < bytes;) {
        if (wantLine) {
            const int32_t rc = lines.next();
            if (rc != FLT_SUCCESS) return rc;
            at = lines.line();
            wantLine = false;
        }
        const uint32_t reached = usualEntries<Step>(lines, at, row, index, bytes);
        if (reached != index) {
            commaFound = true;
            index = reached;
            observer.valuesTaken(lines, at, index);
            if constexpr (std::is_same_v<Lines, StreamCursor> &&
                          std::is_same_v<Observer, Unobserved>) {
                // An observer is told of each line's values as the line is read; the module's
                // own load reads on without a stop at each line's end.
                int32_t rc = FLT_SUCCESS;
                index = entriesOfFollowingLines<Step>(lines, at, row, index, bytes, rc);
                if (rc != FLT_SUCCESS) return rc;
            }
            if (index >= bytes) break;
        }

        const char* end = nullptr;
        const auto value = static_cast<uint32_t>(parseLong(at, &end));
        // What a number spans holds no comma: the search may begin where it ended.
        const char* comma = findComma(end);
        commaFound = comma != nullptr;
        if (end == at) {
            // Words, braces and other text are skipped up to the next comma.
            observer.skipped(lines, at, comma, false);
            if (commaFound) {
                at = comma + 1;
            } else {
                wantLine = true;
            }
            continue;
        }

        // For 16-bit data the element's low byte, reversed, is the left one.
        row[index] = kReversedByte[value & 0xFFu];
        if (Step == 2 && index + 1 < bytes) row[index + 1] = kReversedByte[(value >> 8) & 0xFFu];
        observer.valuesTaken(lines, end, index + Step);
        observer.skipped(lines, end, comma, true);
        if (commaFound) {
            at = comma + 1;
        } else if (index < bytes - 1) {
            wantLine = true;
        }
        index += Step;
    }

    // The rest of the line belongs to the next row: go back to it.
    if (commaFound) return lines.seekBackTo(at);
    return FLT_SUCCESS;
}

}  // namespace xbm
