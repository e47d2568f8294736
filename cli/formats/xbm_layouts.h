// The layouts of XBM text the program writes. The module's own (`module`) is written by the
// filter module's save entry, as a host calling it gets it; beside it one small formatter
// writes the two that other readers and compilers want: `x11`, the layout of X11's own
// bitmaps, which libX11, netpbm, gdk-pixbuf, ImageMagick and Pillow all open, and
// `firmware`, the same with a const array in program memory, for u8g2, Adafruit GFX and
// e-paper libraries. Its entries are the codec's (Tools/entry.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "prepare/hot_spot.h"
#include "rows/rows.h"

namespace xbmcli {

enum class XbmLayout { module, x11, firmware };

// "module", "x11", "firmware"; nothing for any other text.
[[nodiscard]] std::optional<XbmLayout> xbmLayoutNamed(std::string_view name);
// The layout of an XBM output without --layout: firmware for a C header (the name written
// is "h"), the module's otherwise.
[[nodiscard]] XbmLayout defaultXbmLayout(std::string_view writtenName);

// The attribute of a firmware array without --attribute: avr-libc's program memory.
inline constexpr const char* kDefaultAttribute = "PROGMEM";
// Whether text may stand as the attribute: letters, digits, '_', blanks, parentheses, commas,
// dots and double quotes (`__attribute__((section(".fonts")))`), or nothing.
[[nodiscard]] bool attributeFits(std::string_view text);

// A C identifier made of a name: every byte that cannot stand in one becomes '_', one that
// would begin with a digit gets a '_' in front, and nothing left gives "image". It may be
// longer than FLT_IDENTIFIER_MAX, which the writers then refuse.
[[nodiscard]] std::string cIdentifier(std::string_view name);
// The identifier of XBM text written to `path`: its last component without the extension,
// as X11's bitmaps and ImageMagick name theirs ("logo.xbm" gives "logo"); "image" for
// standard output ("-").
[[nodiscard]] std::string identifierOfOutput(const std::string& path);

// What the formatter writes besides the rows.
struct XbmText {
    XbmLayout layout = XbmLayout::x11;          // x11 or firmware
    std::string identifier;                     // a C identifier (cIdentifier)
    std::string attribute = kDefaultAttribute;  // firmware only; may be empty
    std::optional<image::HotSpot> hotSpot;      // inside the picture
};

// XBM text in the x11 or firmware layout, the header written at once. The stream stays the
// caller's. Throws ConvertError, for a declaration line no XBM reader takes too.
[[nodiscard]] std::unique_ptr<RowWriter> makeXbmTextWriter(std::FILE* out, int32_t width,
                                                           int32_t height, const XbmText& text);

}  // namespace xbmcli
