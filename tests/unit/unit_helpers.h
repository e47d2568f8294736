// Helpers the unit suites share: inputs shown readably in failure messages, and byte strings
// built from hex lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace xbmtest {

// The text as a quoted C literal, long runs shortened, so that a failure names its input.
inline std::string show(std::string_view text, size_t limit = 96) {
    std::string out = "'";
    size_t shown = 0;
    for (const char ch : text) {
        if (shown == limit) {
            out += "...";
            break;
        }
        ++shown;
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "'";
    if (text.size() > limit) out += " (" + std::to_string(text.size()) + " bytes)";
    return out;
}

inline std::string hex(const uint8_t* bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02X", bytes[i]);
        if (i != 0) out += ' ';
        out += piece;
    }
    return out.empty() ? "(none)" : out;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
    return hex(bytes.data(), bytes.size());
}

// Text pieces joined into one string. (Prepending to a temporary with operator+ sets off a false
// -Wrestrict in g++ 12 at -O2.)
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

inline std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The byte with its bit order reversed: bit 0 becomes bit 7. Kept apart from the module's table.
inline uint8_t reversedBits(unsigned value) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= ((value >> bit) & 1u) << (7 - bit);
    return static_cast<uint8_t>(r);
}

// Numbered values first, first + 1, ... as text: each one `before`, then "0x" and hexDigits
// lower-case hex digits (decimal when hexDigits is 0), then `after`.
inline std::string entries(int first, int count, std::string_view before, int hexDigits,
                           std::string_view after) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        text += before;
        if (hexDigits == 0) {
            text += std::to_string(i);
        } else {
            text += "0x";
            for (int d = hexDigits - 1; d >= 0; --d)
                text += "0123456789abcdef"[(i >> (4 * d)) & 15];
        }
        text += after;
    }
    return text;
}

// The header the writer forms for an image: the two sizes, the hot spot where it is not at the
// origin, and the opening of the array.
inline std::string headerText(const std::string& id, int32_t width, int32_t height, int32_t x = 0,
                              int32_t y = 0) {
    std::string text = "#define " + id + "_width " + std::to_string(width) + " \n" + "#define " +
                       id + "_height " + std::to_string(height) + " \n";
    if (x != 0 || y != 0) {
        text += "#define " + id + "_x_pos " + std::to_string(x) + " \n" + "#define " + id +
                "_y_pos " + std::to_string(y) + " \n";
    }
    return text + "static unsigned char " + id + "_bits[] = { ";
}

// The text of one row, formed the plain way: an entry " 0x%02x ," a byte, the last row closed.
inline std::string rowText(const std::vector<uint8_t>& row, bool invert, bool last) {
    std::string text = "\n";
    for (const uint8_t b : row) {
        const auto v = static_cast<uint8_t>(reversedBits(b) ^ (invert ? 0xFF : 0x00));
        text += entries(v, 1, " ", 2, " ,");
    }
    if (last) {
        text.pop_back();
        text += "}; \n";
    }
    return text;
}

}  // namespace xbmtest
