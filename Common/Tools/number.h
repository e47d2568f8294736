// The integer parser of the XBM text, inline so that the row decoder's loop makes no call per
// value.
#pragma once

#include <array>
#include <cstdint>

#include "Common/Tools/text.h"

namespace xbm {

// The value of '0'-'9' and of the letters in either case (10-35); 99 for every other byte.
inline constexpr std::array<uint8_t, 256> kDigitValue = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        unsigned v = 99;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
        table[c] = static_cast<uint8_t>(v);
    }
    return table;
}();

inline int32_t parseLong(const char* text, const char** end) {
    const char* p = text;
    // The common form first: blanks, "0x" and one to eight hex digits, which can neither carry
    // a sign nor overflow. Anything else takes the full path from the start.
    while (*p == ' ') ++p;
    if (p[0] == '0' && (p[1] | 0x20) == 'x') {
        const char* q = p + 2;
        uint32_t value = 0;
        uint32_t count = 0;
        uint32_t digit;
        while ((digit = kDigitValue[static_cast<unsigned char>(q[count])]) < 16 && count < 8) {
            value = value << 4 | digit;
            ++count;
        }
        if (count != 0 && digit >= 16) {
            if (end != nullptr) *end = q + count;
            return value > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(value);
        }
    }

    p = text;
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

}  // namespace xbm
