// The integer parser of the XBM text, inline so that the row decoder's loop makes no call per
// value.
#pragma once

#include <array>
#include <cstdint>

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

// Every form the parser takes: white space, sign, base prefix, saturation.
[[nodiscard]] int32_t parseLongFully(const char* text, const char** end);

inline int32_t parseLong(const char* text, const char** end) {
    const char* p = text;
    // The common forms first: blanks to the end of the text, or blanks, "0x" and one to eight
    // hex digits, which can neither carry a sign nor overflow. Anything else takes the full path
    // from the start.
    while (*p == ' ') ++p;
    if (*p == 0) {
        if (end != nullptr) *end = text;
        return 0;
    }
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

    return parseLongFully(text, end);
}

}  // namespace xbm
