/*
 * Converts between byte strings and UTF-16 so that names survive the round trip even when they are
 * not valid UTF-8. bytesToUtf16 and utf16ToBytes do the work for both the plain and the WTF-8
 * pair, and their surrogates flag must be the same in both directions. utf16ToBytes proves its
 * result by running bytesToUtf16 over it, so a change to one rule has to be made in both. toUtf8
 * and printable are one-way and lose or rewrite what they cannot show.
 */
#include "xbmbase/utf.h"

#include <cstdio>

namespace xbmbase {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// A byte that is not UTF-8 travels as this plus the byte.
constexpr uint32_t kEscapeBase = 0xDC00;

bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Starts at 0x80 because a byte below that is valid UTF-8 by itself and is never escaped.
bool isEscapedByte(uint32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// The code point at utf16[i] and how many units it took; surrogateOk is false for a lone one.
uint32_t codePointAt(std::u16string_view utf16, size_t i, size_t& units, bool& surrogateOk) {
    const uint32_t c = utf16[i];
    units = 1;
    surrogateOk = true;
    if (isHighSurrogate(c)) {
        // At the end of the text 0 stands in for the next unit; it is no low surrogate, so a final
        // high one counts as lone.
        const uint32_t low = i + 1 < utf16.size() ? utf16[i + 1] : 0;
        if (!isLowSurrogate(low)) {
            surrogateOk = false;
            return c;
        }
        units = 2;
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    if (isLowSurrogate(c)) surrogateOk = false;
    return c;
}

void appendUtf16(std::u16string& out, uint32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

}  // namespace

// Surrogate values are not refused: they come out as three bytes, which utf16ToBytes relies on for
// the WTF-8 form.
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

// The caller must keep at below text.size(). codePoint is written only when the result is not 0.
size_t utf8SequenceAt(std::string_view text, size_t at, uint32_t& codePoint) {
    const auto b = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t c = 0;
    uint32_t min = 0;
    if (b < 0x80) {
        codePoint = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length; C0 80 decodes to 0, below 0x80,
        // and is refused as overlong.
        length = 2, c = b & 0x1Fu, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0Fu, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (length > text.size() - at) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto t = static_cast<unsigned char>(text[at + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3Fu);
    }
    // Overlong forms and encoded surrogates are not UTF-8.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    codePoint = c;
    return length;
}

namespace {

// The surrogate whose UTF-8 form, were it allowed, begins at bytes[at]; 0 when none does.
uint32_t encodedSurrogateAt(std::string_view bytes, size_t at) {
    if (bytes.size() - at < 3) return 0;
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[at + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    // ED A0 80 gives 0xD000 + (0x20 << 6) = U+D800.
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

std::u16string bytesToUtf16(std::string_view bytes, bool surrogates) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, four bytes making two
    // units.
    out.reserve(bytes.size());
    size_t i = 0;
    // A run of encoded high surrogates stands for itself unless what follows it would be a
    // low surrogate (an escaped byte, an encoded low surrogate), which would pair with its last.
    size_t runEnd = 0;
    bool runAlone = false;
    while (i < bytes.size()) {
        uint32_t c = 0;
        const size_t length = utf8SequenceAt(bytes, i, c);
        if (length != 0) {
            appendUtf16(out, c);
            i += length;
            continue;
        }
        const uint32_t s = surrogates ? encodedSurrogateAt(bytes, i) : 0;
        bool itself = false;
        if (isHighSurrogate(s)) {
            // The verdict is reached once per run and kept until i passes runEnd, so a long run is
            // not scanned again for each of its members.
            if (i >= runEnd) {
                runEnd = i;
                while (runEnd < bytes.size() &&
                       isHighSurrogate(encodedSurrogateAt(bytes, runEnd))) {
                    runEnd += 3;
                }
                // ED A0 80 FF is not alone: D800 followed by DCFF would read back as the pair for
                // U+100FF, so all four bytes are escaped instead.
                runAlone = runEnd == bytes.size() || utf8SequenceAt(bytes, runEnd, c) != 0;
            }
            itself = runAlone;
        } else if (isLowSurrogate(s)) {
            // An encoded U+DC80..U+DCFF stays as three escaped bytes, since that unit by itself
            // already means a single raw byte.
            itself = !isEscapedByte(s);
        }
        if (itself) {
            out += static_cast<char16_t>(s);
            i += 3;
        } else {
            out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
            // Only one byte is consumed, so decoding is tried afresh at the next one.
            ++i;
        }
    }
    return out;
}

// Appends to out, and checks only what it appended. When the final comparison fails, out already
// holds all the converted bytes, so a caller must not use it after false. For example DCC3 DCA9
// gives the bytes C3 A9, which read back as U+00E9, and the text is refused.
bool utf16ToBytes(std::u16string_view utf16, std::string& out, bool surrogates) {
    const size_t start = out.size();
    size_t units = 0;
    bool surrogateOk = true;
    for (size_t i = 0; i < utf16.size(); i += units) {
        const uint32_t c = codePointAt(utf16, i, units, surrogateOk);
        if (surrogateOk) {
            appendUtf8(out, c);
        } else if (isEscapedByte(c)) {
            out += static_cast<char>(c - kEscapeBase);
        } else if (surrogates) {
            appendUtf8(out, c);
        } else {
            return false;
        }
    }
    // Escaped bytes that together spell UTF-8 would come back as what they spell: such a text
    // stands for no name of its own.
    return bytesToUtf16(std::string_view(out).substr(start), surrogates) == utf16;
}

}  // namespace

std::u16string toUtf16(std::string_view bytes) { return bytesToUtf16(bytes, false); }

bool fromUtf16(std::u16string_view utf16, std::string& out) {
    return utf16ToBytes(utf16, out, false);
}

std::u16string wtf8ToUtf16(std::string_view bytes) { return bytesToUtf16(bytes, true); }

bool wtf8FromUtf16(std::u16string_view utf16, std::string& out) {
    return utf16ToBytes(utf16, out, true);
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    size_t units = 0;
    bool surrogateOk = true;
    for (size_t i = 0; i < utf16.size(); i += units) {
        const uint32_t c = codePointAt(utf16, i, units, surrogateOk);
        // Escaped bytes are unpaired surrogates too, so each of them also shows as U+FFFD.
        appendUtf8(out, surrogateOk ? c : kReplacement);
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = 0;
        const size_t length = utf8SequenceAt(text, i, c);
        // The range 0x80 to 0x9F holds control characters that are valid two-byte UTF-8. For C2 9B
        // only C2 is escaped in this pass; 9B cannot begin a sequence, so the next pass escapes it
        // as well.
        if (length == 0 || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace xbmbase
