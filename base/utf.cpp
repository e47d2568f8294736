#include "xbmbase/utf.h"

namespace xbmbase {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at utf16[i] and how many units it took; surrogateOk is false for a lone one.
uint32_t codePointAt(std::u16string_view utf16, size_t i, size_t& units, bool& surrogateOk) {
    const uint32_t c = utf16[i];
    units = 1;
    surrogateOk = true;
    if (isHighSurrogate(c)) {
        const uint32_t low = i + 1 < utf16.size() ? utf16[i + 1] : 0;
        if (!isLowSurrogate(low)) {
            surrogateOk = false;
            return kReplacement;
        }
        units = 2;
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    if (isLowSurrogate(c)) {
        surrogateOk = false;
        return kReplacement;
    }
    return c;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t c = kReplacement;
        size_t length = 1;
        uint32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, c = b & 0x1Fu, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0Fu, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07u, min = 0x10000;
        }
        if (length > 1) {
            bool valid = i + length <= utf8.size();
            for (size_t k = 1; valid && k < length; ++k) {
                const auto t = static_cast<unsigned char>(utf8[i + k]);
                if ((t & 0xC0) != 0x80) valid = false;
                c = (c << 6) | (t & 0x3Fu);
            }
            if (!valid || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                c = kReplacement;
                length = 1;
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

bool toUtf8Strict(std::u16string_view utf16, std::string& out) {
    size_t units = 0;
    bool surrogateOk = true;
    for (size_t i = 0; i < utf16.size(); i += units) {
        const uint32_t c = codePointAt(utf16, i, units, surrogateOk);
        if (!surrogateOk) return false;
        appendUtf8(out, c);
    }
    return true;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    size_t units = 0;
    bool surrogateOk = true;
    for (size_t i = 0; i < utf16.size(); i += units) appendUtf8(out, codePointAt(utf16, i, units, surrogateOk));
    return out;
}

std::string utf8Safe(std::string_view text) { return toUtf8(toUtf16(text)); }

}  // namespace xbmbase
