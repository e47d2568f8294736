/*
 * Reads the text of the preparation options into values, and throws OptionError, mostly quoting
 * the text, when it does not fit. The parsers of sizes and extents move one position along the
 * text through number, which tells whether digits were there, and leave the range to checkSide.
 * Text left over at the end is refused, so a value is not taken from the front of a longer word.
 */
#include "prepare/options.h"

#include <string>

namespace xbmcli::image {

namespace {

// The person's text in quotes, control characters shown as '?' so a message stays one line.
std::string quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Through unsigned char, since a byte of 0x80 or more may be negative as a char and would
        // then pass for a control character.
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (text.size() > kShown) out += "...";
    return out + "\"";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at` on; false when there are none. A value past kMaxGeometry stops counting
// there, so that no number of digits can overflow.
bool number(std::string_view text, size_t& at, uint32_t& value) {
    const size_t start = at;
    uint64_t v = 0;
    while (at < text.size() && isDigit(text[at])) {
        // The digits are still stepped over once the value is too large, so the caller finds what
        // follows the number and not its tail.
        if (v <= kMaxGeometry) v = v * 10u + static_cast<uint32_t>(text[at] - '0');
        ++at;
    }
    // One past the limit stands for any larger value, and checkSide refuses it.
    value = v > kMaxGeometry ? kMaxGeometry + 1 : static_cast<uint32_t>(v);
    return at > start;
}

void checkSide(std::string_view text, const char* what, uint32_t value, const char* kind,
               const char* unit = "pixels") {
    // Expects a value from number, where too large has become kMaxGeometry + 1; the message
    // therefore says "more than" and not the figure typed.
    if (value >= 1 && value <= kMaxGeometry) return;
    const std::string most = std::to_string(kMaxGeometry) + " " + unit;
    throw OptionError(std::string(kind) + " " + quoted(text) + " has a " + what + " of " +
                      (value == 0 ? "0 " + std::string(unit) : "more than " + most) +
                      "; sides are 1 to " + most);
}

bool isX(char c) { return c == 'x' || c == 'X'; }

// ASCII letters only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Gives -1 for anything that is not a hex digit; parseColour tests for that before it combines
// digits.
int hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Geometry parseGeometry(std::string_view text) {
    const std::string forms =
        " (sizes are W, xH or WxH in pixels, then ! (exactly), ^ (cover) and > (only shrink) or "
        "< (only enlarge); or N% or N%xM%)";
    const std::string what = "the size " + quoted(text);
    if (text.empty()) throw OptionError("the size is empty" + forms);
    Geometry g;
    size_t at = 0;
    // The width may be missing, as in x200; number then leaves it 0 and the position where it was.
    const bool hasWidth = number(text, at, g.width);
    const bool percentWidth = hasWidth && at < text.size() && text[at] == '%';
    if (percentWidth) ++at;
    bool hasHeight = false;
    bool percentHeight = false;
    if (at < text.size() && isX(text[at])) {
        ++at;
        hasHeight = number(text, at, g.height);
        // An x promises a height, so 200x is refused here and not read as 200.
        if (!hasHeight) throw OptionError(what + " has no height after the x" + forms);
        percentHeight = at < text.size() && text[at] == '%';
        if (percentHeight) ++at;
    }
    // 50% scales both sides by 50. Refused are 50%x25, where one side lacks its sign, x50%, which
    // has no width, and 50%!, where something follows.
    if (percentWidth || percentHeight) {
        // A percentage scales the source; no box is there to fit, cover or stay inside.
        if (!percentWidth || (hasHeight && !percentHeight) || at != text.size()) {
            throw OptionError(what + " is not a percentage: N% or N%xM%, with nothing after" +
                              forms);
        }
        g.percent = true;
        if (!hasHeight) g.height = g.width;
        checkSide(text, "width", g.width, "the percentage", "percent");
        checkSide(text, "height", g.height, "the percentage", "percent");
        return g;
    }
    // The signs come in any order, but at most one of ! and ^ and one of > and <. So 200x100>! is
    // read, while the second sign of !^ ends the loop and is refused below as left over.
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if ((c == '!' || c == '^') && !g.exact && !g.cover) {
            (c == '!' ? g.exact : g.cover) = true;
        } else if ((c == '>' || c == '<') && g.only == Only::either) {
            g.only = c == '>' ? Only::shrink : Only::enlarge;
        } else {
            break;
        }
    }
    // The second test refuses signs with no side at all, such as a lone !.
    if (at != text.size() || !(hasWidth || hasHeight)) {
        throw OptionError(what + " is not a size" + forms);
    }
    if (g.exact && !(hasWidth && hasHeight)) {
        throw OptionError(what + ": an exact size (!) needs both a width and a height" + forms);
    }
    // Only a side that was given is checked, since a missing one is no error here.
    if (hasWidth) checkSide(text, "width", g.width, "the size");
    if (hasHeight) checkSide(text, "height", g.height, "the size");
    // One side to cover is a square of it, as ImageMagick has it: 128^ covers 128 x 128.
    if (g.cover && !hasHeight) g.height = g.width;
    if (g.cover && !hasWidth) g.width = g.height;
    return g;
}

Size parseExtent(std::string_view text) {
    const std::string forms = " (an extent is WxH, in pixels)";
    if (text.empty()) throw OptionError("the extent is empty" + forms);
    Size s;
    size_t at = 0;
    const bool hasWidth = number(text, at, s.width);
    bool hasX = false;
    bool hasHeight = false;
    if (at < text.size() && isX(text[at])) {
        ++at;
        hasX = true;
        hasHeight = number(text, at, s.height);
    }
    // 200 lacks the x and is refused here; 200x and x200 get past this to the more precise message
    // below.
    if (at != text.size() || !hasX)
        throw OptionError("the extent " + quoted(text) + " is not WxH" + forms);
    if (!hasWidth || !hasHeight) {
        throw OptionError("the extent " + quoted(text) + " needs both a width and a height" +
                          forms);
    }
    checkSide(text, "width", s.width, "the extent");
    checkSide(text, "height", s.height, "the extent");
    return s;
}

Colour parseColour(std::string_view text) {
    const std::string forms = " (colours are white, black or #rrggbb)";
    if (sameWord(text, "white")) return Colour{255, 255, 255};
    if (sameWord(text, "black")) return Colour{0, 0, 0};
    const std::string what = "the colour " + quoted(text);
    if (text.empty() || text[0] != '#') throw OptionError(what + " is not a colour" + forms);
    const std::string_view digits = text.substr(1);
    // Looked at before the length, so #12g is told about its g and not about having three digits.
    for (const char c : digits) {
        if (hexDigit(c) < 0) {
            throw OptionError(what + " has " + quoted(std::string_view(&c, 1)) +
                              ", which is not a hex digit" + forms);
        }
    }
    if (digits.size() != 6) {
        throw OptionError(what + " has " + std::to_string(digits.size()) + " hex digits, not 6" +
                          forms);
    }
    const auto channel = [&](size_t i) {
        // In #ff8000 the green starts at digit 2 and is 8 * 16 + 0 = 128. The checks above ensure
        // that both digits exist and are hex.
        return static_cast<uint8_t>(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1]));
    };
    return Colour{channel(0), channel(2), channel(4)};
}

Dither parseDither(std::string_view text) {
    // Accepted here, though dithered throws when given it, so a caller must test for it before
    // building a dithering stage.
    if (sameWord(text, "none")) return Dither::none;
    if (sameWord(text, "floyd-steinberg")) return Dither::floydSteinberg;
    if (sameWord(text, "atkinson")) return Dither::atkinson;
    if (sameWord(text, "ordered")) return Dither::ordered;
    throw OptionError(quoted(text) +
                      " is not a way of dithering (choose floyd-steinberg, atkinson, ordered or "
                      "none)");
}

double parseGamma(std::string_view text) {
    // Digits, a point and digits: no sign, exponent, infinity or locale's comma to read.
    const std::string words = "the gamma " + quoted(text) + " is not a number from 0.1 to 10";
    size_t at = 0;
    uint64_t whole = 0;
    uint64_t tenths = 0;  // of the fraction, in units of 1e-6
    uint64_t unit = 1000000;
    bool digits = false;
    // Stops once the value is past 100, so a long run of digits cannot overflow; the result is
    // above 10 and refused anyway.
    while (at < text.size() && isDigit(text[at]) && whole <= 100) {
        whole = whole * 10 + static_cast<uint64_t>(text[at++] - '0');
        digits = true;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) {
            // For .25 this adds 200000 and then 50000. From the seventh digit on the unit is 0, so
            // further digits are accepted but add nothing.
            unit /= 10;
            tenths += unit * static_cast<uint64_t>(text[at++] - '0');
            digits = true;
        }
    }
    const double gamma = static_cast<double>(whole) + static_cast<double>(tenths) / 1e6;
    // Without the test for digits a lone point would only be caught as 0; .5 and 2. are both
    // accepted.
    if (!digits || at != text.size() || !(gamma >= 0.1 && gamma <= 10.0)) {
        throw OptionError(words);
    }
    return gamma;
}

Rotation parseRotation(std::string_view text) {
    // A negative angle turns anticlockwise: -90 is 270 clockwise.
    if (text == "90" || text == "-270") return Rotation::clockwise90;
    // The spelling must match exactly, so 0, +90 and 450 are refused, and Rotation::none is never
    // returned.
    if (text == "180" || text == "-180") return Rotation::clockwise180;
    if (text == "270" || text == "-90") return Rotation::clockwise270;
    throw OptionError("the rotation " + quoted(text) +
                      " is not 90, 180 or 270 (degrees clockwise), or -90, -180 or -270 "
                      "(anticlockwise)");
}

}  // namespace xbmcli::image
