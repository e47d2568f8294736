// libFuzzer entry: xbm view's drawing of a one-bit picture. The first seven bytes choose the
// picture's size (1 to 1024 x 1 to 1024), the cells, --invert, the colours and the room (1 to
// 256 columns, 0 to 63 lines); the rest are its rows, bit for bit, repeated to fill it. The
// drawing must have one line for each character row of the shrunk picture and one cell of the
// chosen kind for each character column, within the room, at the smallest whole factor that
// fits; at 1:1 every cell must show exactly its pixels; nothing but ConvertError may be thrown.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/view_drawing.h"

namespace {

[[noreturn]] void broken(const char* rule, const std::string& detail) {
    std::fprintf(stderr, "broken rule: %s (%s)\n", rule, detail.c_str());
    std::abort();
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The glyph of a cell from its dots as view_drawing sets them: braille's bits by dot number,
// or top | bottom << 1.
std::string glyph(xbmcli::Cells cells, unsigned dots) {
    static const char* const kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};
    static const char* const kAscii[4] = {" ", "\"", ",", "#"};
    if (cells == xbmcli::Cells::half) return kBlocks[dots];
    if (cells == xbmcli::Cells::ascii) return kAscii[dots];
    if (dots == 0) return " ";
    const unsigned code = 0x2800u + dots;
    return {static_cast<char>(0xE0u | (code >> 12)),
            static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)),
            static_cast<char>(0x80u | (code & 0x3Fu))};
}

// The cells' dots of one line, without the colours; false when its bytes are no glyphs of
// the cells (a blank braille cell is a space, never U+2800).
bool split(const std::string& line, xbmcli::Cells cells, std::vector<unsigned>& dots) {
    dots.clear();
    size_t at = 0;
    while (at < line.size()) {
        if (cells == xbmcli::Cells::braille) {
            if (line[at] == ' ') {
                dots.push_back(0);
                ++at;
                continue;
            }
            if (line.size() - at < 3) return false;
            const auto b0 = static_cast<unsigned char>(line[at]);
            const auto b1 = static_cast<unsigned char>(line[at + 1]);
            const auto b2 = static_cast<unsigned char>(line[at + 2]);
            if (b0 != 0xE2 || (b1 & 0xFC) != 0xA0 || (b2 & 0xC0) != 0x80) return false;
            const unsigned code = ((b1 & 0x3Fu) << 6 | (b2 & 0x3Fu)) - 0x800u;
            if (code == 0) return false;
            dots.push_back(code);
            at += 3;
            continue;
        }
        bool found = false;
        for (unsigned d = 0; d < 4 && !found; ++d) {
            const std::string g = glyph(cells, d);
            if (line.compare(at, g.size(), g) == 0) {
                dots.push_back(d);
                at += g.size();
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const int64_t width = 1 + ((data[0] | (data[1] & 0x03) << 8));
    const int64_t height = 1 + ((data[2] | (data[3] & 0x03) << 8));
    xbmcli::ViewOptions options;
    options.cells = static_cast<xbmcli::Cells>(data[4] % 3);
    options.invert = (data[4] & 0x04) != 0;
    options.colour = (data[4] & 0x08) != 0;
    options.columns = 1 + data[5];
    options.lines = data[6] & 0x3F;
    const uint8_t* bits = data + 7;
    const size_t bitCount = (size - 7) * 8;
    const auto black = [&](int64_t x, int64_t y) {
        if (bitCount == 0) return false;
        const auto at = static_cast<size_t>(y * width + x) % bitCount;
        return (bits[at / 8] & (0x80u >> (at % 8))) != 0;
    };

    std::FILE* out = std::tmpfile();
    if (out == nullptr) return 0;
    try {
        xbmcli::drawRows(width, height, options, out, [&](xbmcli::RowWriter& writer) {
            const auto bytes = static_cast<size_t>((width + 7) / 8);
            std::vector<uint8_t> row(bytes);
            for (int64_t y = 0; y < height; ++y) {
                std::fill(row.begin(), row.end(), 0);
                for (int64_t x = 0; x < width; ++x) {
                    uint8_t& byte = row[static_cast<size_t>(x / 8)];
                    if (black(x, y)) byte = static_cast<uint8_t>(byte | (0x80u >> (x % 8)));
                }
                // Padding bits set: a drawing must not read them.
                if (width % 8 != 0) row.back() |= static_cast<uint8_t>(0xFFu >> (width % 8));
                writer.write(row.data());
            }
        });
    } catch (const xbmcli::ConvertError&) {
        std::fclose(out);
        return 0;
    }
    std::string text;
    std::rewind(out);
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, got);
    std::fclose(out);

    const bool braille = options.cells == xbmcli::Cells::braille;
    const int64_t dotsWide = braille ? 2 : 1;
    const int64_t dotsHigh = braille ? 4 : 2;
    int64_t scale = ceilDiv(width, dotsWide * options.columns);
    if (options.lines > 0) scale = std::max(scale, ceilDiv(height, dotsHigh * options.lines));
    const int64_t dotsX = ceilDiv(width, scale);
    const int64_t dotsY = ceilDiv(height, scale);
    const int64_t cells = ceilDiv(dotsX, dotsWide);
    const int64_t lines = ceilDiv(dotsY, dotsHigh);
    if (scale > 1 && ceilDiv(width, dotsWide * (scale - 1)) <= options.columns &&
        (options.lines == 0 || ceilDiv(height, dotsHigh * (scale - 1)) <= options.lines)) {
        broken("the smallest factor that fits", std::to_string(scale));
    }
    if (cells > options.columns || (options.lines > 0 && lines > options.lines)) {
        broken("within the room", std::to_string(cells) + " x " + std::to_string(lines));
    }
    const std::string before =
        options.colour ? (options.invert ? "\x1b[97;40m" : "\x1b[30;107m") : "";
    const std::string after = options.colour ? "\x1b[0m" : "";
    size_t start = 0;
    std::vector<unsigned> dots;
    for (int64_t line = 0; line < lines; ++line) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) broken("a line for each character row", std::to_string(line));
        std::string body = text.substr(start, end - start);
        start = end + 1;
        if (body.compare(0, before.size(), before) != 0 ||
            body.size() < before.size() + after.size() ||
            body.compare(body.size() - after.size(), after.size(), after) != 0) {
            broken("the colours around each line", std::to_string(line));
        }
        body = body.substr(before.size(), body.size() - before.size() - after.size());
        if (!split(body, options.cells, dots) || static_cast<int64_t>(dots.size()) != cells) {
            broken("a cell of its kind for each character column", std::to_string(line));
        }
        for (int64_t cell = 0; cell < cells; ++cell) {
            const unsigned shown = dots[static_cast<size_t>(cell)];
            for (int64_t dy = 0; dy < dotsHigh; ++dy) {
                for (int64_t dx = 0; dx < dotsWide; ++dx) {
                    const int64_t x = cell * dotsWide + dx;
                    const int64_t y = line * dotsHigh + dy;
                    static const unsigned kBraille[4][2] = {
                        {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
                    const unsigned bit = braille ? kBraille[dy][dx] : 1u << dy;
                    const bool set = (shown & bit) != 0;
                    if (x >= dotsX || y >= dotsY) {
                        if (set) broken("blank beyond the picture", std::to_string(line));
                    } else if (scale == 1 && set != (black(x, y) != options.invert)) {
                        broken("each pixel at 1:1", std::to_string(x) + "," + std::to_string(y));
                    }
                }
            }
        }
    }
    if (start != text.size()) broken("nothing after the last line", std::to_string(text.size()));
    return 0;
}
