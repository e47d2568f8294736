/*
 * Formats image rows as C source text, and holds the rules that pick a layout, check an attribute
 * and derive an identifier. The writer puts the defines and the opening of the array while it is
 * constructed, then takes the rows one by one, and finish closes the array. Entries are counted
 * across rows, because commas and line breaks depend on that running count and not on where a row
 * ends.
 */
#include "formats/xbm_layouts.h"

#include <array>
#include <vector>

#include "Tools/entry.h"
#include "formats/stream.h"
#include "platform/platform.h"
#include "xbmfilter/filter.h"

namespace xbmcli {
namespace {

// X11's bitmap writer puts twelve entries on a line, each line led by three blanks.
constexpr uint32_t kEntriesPerLine = 12;
constexpr char kLineStart[] = "\n   ";
// The longest line an XBM reader takes (the module's among them), without its line end.
constexpr size_t kLongestLine = 255;

bool identifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class XbmTextWriter final : public RowWriter {
public:
    // The size handed to out_ is computed in 64 bits; 24 entries give 144 + 8 + 512 = 664. The
    // header goes out last, once every member is set, and a refusal there leaves no writer behind.
    XbmTextWriter(std::FILE* out, int32_t width, int32_t height, const XbmText& text)
        : stride_(rowBytes(width)),
          height_(height),
          entries_(uint64_t{stride_} * static_cast<uint32_t>(height)),
          // "0x00, " and a line start for every twelve.
          out_(out, entries_ * 6 + entries_ / kEntriesPerLine * 4 + 512) {
        header(width, height, text);
    }

    void write(const uint8_t* row) override {
        // Checked before any entry of the extra row is formatted.
        if (row_ == height_) throw ConvertError("more rows than the image has");
        for (uint32_t i = 0; i < stride_; ++i) entry(row[i]);
        ++row_;
    }

    void finish() override {
        // The last entry has no comma after it, since entry() puts a comma only when another one
        // follows.
        put("};\n");
        // Buffered text must reach the stream before finishStream works on the stream itself.
        if (!out_.flush()) failWrite();
        finishStream(out_.stream(), row_, height_);
    }

private:
    void put(std::string_view text) {
        if (!out_.put(text.data(), text.size())) failWrite();
    }

    // The value is unsigned, so a negative coordinate would print as a huge number; hence the rule
    // that the hot spot lies inside the picture.
    void define(const std::string& name, const char* suffix, uint64_t value) {
        put("#define " + name + suffix + " " + std::to_string(value) + "\n");
    }

    void header(int32_t width, int32_t height, const XbmText& text) {
        const std::string& name = text.identifier;
        // As the module refuses it: its declaration line would be too long to read back.
        if (name.size() > FLT_IDENTIFIER_MAX) {
            throw ConvertError("the name of the file to write makes an XBM identifier of " +
                               std::to_string(name.size()) + " bytes, longer than the " +
                               std::to_string(FLT_IDENTIFIER_MAX) + " an XBM file can hold");
        }
        define(name, "_width", static_cast<uint32_t>(width));
        define(name, "_height", static_cast<uint32_t>(height));
        if (text.hotSpot) {
            define(name, "_x_hot", text.hotSpot->x);
            define(name, "_y_hot", text.hotSpot->y);
        }
        // Only firmware is told apart here; any other layout gets the plain form without const.
        std::string declaration = text.layout == XbmLayout::firmware
                                      ? "static const unsigned char " + name + "_bits[]"
                                      : "static unsigned char " + name + "_bits[]";
        if (text.layout == XbmLayout::firmware && !text.attribute.empty()) {
            declaration += " " + text.attribute;
        }
        declaration += " = {";
        // The fixed parts of a firmware line with an attribute take 39 bytes, which leaves 216 for
        // the identifier and the attribute together.
        if (declaration.size() > kLongestLine) {
            throw ConvertError("the array's declaration would take " +
                               std::to_string(declaration.size()) + " bytes, more than the " +
                               std::to_string(kLongestLine) +
                               " an XBM reader takes on a line: give a shorter --name or "
                               "--attribute");
        }
        // No line end follows the brace, because the first entry begins with one.
        put(declaration);
    }

    // The entries run on across rows; every one but the last is followed by its comma.
    void entry(uint8_t byte) {
        // Room is reserved for the longest case, and fill() then counts only the bytes used.
        // failWrite() must not return here, as the code below writes through the pointer.
        uint8_t* at = out_.space(kMostPerEntry);
        if (at == nullptr) failWrite();
        size_t length = 0;
        // Entry 0 is a line start and digits, 8 bytes; entry 5 is ", " and digits, 6; entry 12 is
        // a comma, a line start and digits, 9. No line ends in a blank.
        if (written_ != 0) {
            at[length++] = ',';
            if (written_ % kEntriesPerLine != 0) at[length++] = ' ';
        }
        if (written_ % kEntriesPerLine == 0) {
            for (const char c : std::string_view(kLineStart))
                at[length++] = static_cast<uint8_t>(c);
        }
        const std::array<char, 4> digits = xbm::entryDigits(byte);
        for (const char c : digits) at[length++] = static_cast<uint8_t>(c);
        out_.fill(length);
        ++written_;
    }

    // sizeof counts the ending zero of kLineStart, so one is taken off: 1 + 4 + 4 = 9.
    static constexpr size_t kMostPerEntry = 1 + sizeof kLineStart - 1 + 4;

    // The order of these members matters: entries_ is computed from stride_, and out_ is sized
    // from entries_.
    uint32_t stride_;
    int32_t height_;
    uint64_t entries_;
    BlockOutput out_;
    int32_t row_ = 0;
    uint64_t written_ = 0;
};

}  // namespace

std::optional<XbmLayout> xbmLayoutNamed(std::string_view name) {
    if (name == "module") return XbmLayout::module;
    if (name == "x11") return XbmLayout::x11;
    if (name == "firmware") return XbmLayout::firmware;
    return std::nullopt;
}

XbmLayout defaultXbmLayout(std::string_view writtenName) {
    // The name comes without its dot: "h" and "H" match, ".h" and "hpp" do not.
    const bool header = writtenName.size() == 1 && (writtenName[0] == 'h' || writtenName[0] == 'H');
    return header ? XbmLayout::firmware : XbmLayout::module;
}

// Line breaks are refused too, which keeps the declaration on one line.
bool attributeFits(std::string_view text) {
    for (const char c : text) {
        const bool fits = identifierByte(c) || c == ' ' || c == '(' || c == ')' || c == ',' ||
                          c == '.' || c == '"';
        if (!fits) return false;
    }
    return true;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores; "2x-logo" gives
// "_2x_logo".
std::string cIdentifier(std::string_view name) {
    std::string id;
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') id = "_";
    for (const char c : name) id += identifierByte(c) ? c : '_';
    return id.empty() ? "image" : id;
}

std::string identifierOfOutput(const std::string& path) {
    if (path == platform::kStandardStream) return "image";
    const size_t start = path.find_last_of(platform::kSeparators);
    std::string_view base(path);
    if (start != std::string::npos) base.remove_prefix(start + 1);
    // ".xbm" alone is a name without an extension.
    const size_t dot = base.rfind('.');
    // Only the last extension goes: "my-logo.v2.xbm" gives "my_logo_v2", while ".xbm" is kept
    // whole and gives "_xbm".
    if (dot != std::string_view::npos && dot != 0) base = base.substr(0, dot);
    return cIdentifier(base);
}

std::unique_ptr<RowWriter> makeXbmTextWriter(std::FILE* out, int32_t width, int32_t height,
                                             const XbmText& text) {
    return std::make_unique<XbmTextWriter>(out, width, height, text);
}

}  // namespace xbmcli
