// xbm view end to end: what a shrunk cell shows, the fit to the terminal, ASCII outside UTF-8
// locales, and the inverted drawing for dark terminals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"

namespace {

using xbmtest::Pixels;
using xbmtest::runXbm;
using xbmtest::ScopedEnvironment;

const char* const kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};  // top | bottom << 1

// The test's environment has no say in how the program draws.
const std::vector<ScopedEnvironment::Setting> kUtf8 = {
    {"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt}};

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

Pixels picture(int32_t width, int32_t height, const std::function<bool(int32_t, int32_t)>& black) {
    Pixels p{width, height, {}};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) p.black.push_back(black(x, y) ? 1 : 0);
    }
    return p;
}

Pixels negative(Pixels p) {
    for (uint8_t& b : p.black) b = b != 0 ? 0 : 1;
    return p;
}

// Lines of text from a verdict per cell half: black(column, halfRow).
std::string drawn(int32_t cells, int32_t lines,
                  const std::function<bool(int32_t, int32_t)>& black) {
    std::string text;
    for (int32_t line = 0; line < lines; ++line) {
        for (int32_t c = 0; c < cells; ++c) {
            text += kBlocks[(black(c, 2 * line) ? 1 : 0) | (black(c, 2 * line + 1) ? 2 : 0)];
        }
        text += '\n';
    }
    return text;
}

// A threshold of the 8 x 8 Bayer matrix, whose tile holds each rank once: an even grey of
// level / 64.
bool bayer(int32_t x, int32_t y, int level) {
    int rank = 0;
    for (int bit = 0; bit < 3; ++bit) {
        const int xb = (x >> bit) & 1;
        const int yb = (y >> bit) & 1;
        rank |= ((xb ^ yb) << (5 - 2 * bit)) | (yb << (4 - 2 * bit));
    }
    return rank < level;
}

// --- shrinking ------------------------------------------------------------------------------

// The share of the cell halves drawn black in half blocks.
double blackShare(const std::string& text) {
    size_t black = 0;
    size_t halves = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            ++i;
            continue;
        }
        halves += 2;
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const std::string glyph = text.substr(i, 3);
        black += glyph == kBlocks[3] ? 2u : glyph == kBlocks[1] || glyph == kBlocks[2] ? 1u : 0u;
        i += 3;
    }
    return halves == 0 ? 0.0 : static_cast<double>(black) / static_cast<double>(halves);
}

TEST(View, ThinLinesSurviveShrinkingAndEvenGreysKeepTheirShare) {
    const ScopedEnvironment utf8(kUtf8);
    xbmtest::ScratchDir dir;
    uint32_t state = 12345;
    const auto noise = [&](int percent) {
        return [&state, percent](int32_t, int32_t) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % 100 < static_cast<uint32_t>(percent);
        };
    };
    // 2000 x 2000 at --width 40: each cell half stands for 50 x 50 pixels, and a one-pixel
    // line fills 2% of the cells it crosses.
    const auto grid = [](int32_t offset) {
        return [offset](int32_t x, int32_t y) {
            return (x >= offset && (x - offset) % 200 == 0) ||
                   (y >= offset && (y - offset) % 200 == 0);
        };
    };
    const auto gridCells = [](int32_t first) {
        return [first](int32_t c, int32_t r) { return c % 4 == first || r % 4 == first; };
    };
    // A filled square of 580 x 580 pixels clear of the lines, most of cell halves 20 to 31
    // across and down.
    const auto square = [](int32_t x, int32_t y) {
        return x >= 1010 && x < 1590 && y >= 1010 && y < 1590;
    };
    const auto squareCells = [](int32_t c, int32_t r) {
        return c >= 20 && c < 32 && r >= 20 && r < 32;
    };
    struct Case {
        const char* name;
        Pixels pixels;
        std::string picture;
    };
    const Case lines[] = {
        // A chart's grid every 200 pixels: every fourth cell, on the cells' edges or between them.
        {"grid", picture(2000, 2000, grid(0)), drawn(40, 20, gridCells(0))},
        {"grid-offset", picture(2000, 2000, grid(125)), drawn(40, 20, gridCells(2))},
        // A filled area beside the lines takes none of them away.
        {"grid-and-square",
         picture(2000, 2000, [&](int32_t x, int32_t y) { return grid(0)(x, y) || square(x, y); }),
         drawn(40, 20,
               [&](int32_t c, int32_t r) { return gridCells(0)(c, r) || squareCells(c, r); })},
        // White lines on black, the same way round.
        {"grid-negative", negative(picture(2000, 2000, grid(0))),
         drawn(40, 20, [&](int32_t c, int32_t r) { return !gridCells(0)(c, r); })},
        // A curve is no row or column: the diagonal crosses one cell half in each half row.
        {"diagonal", picture(2000, 2000, [](int32_t x, int32_t y) { return x == y; }),
         drawn(40, 20, [](int32_t c, int32_t r) { return c == r; })},
    };
    for (const Case& c : lines) {
        const std::string file =
            dir.write(std::string(c.name) + ".pbm", xbmtest::pbmBytes(c.pixels));
        const auto run = runXbm({"view", "--cells", "half", "--width", "40", file});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.picture) << c.name;
    }
    // Even greys, dithered or noisy, are drawn as the same grey: neither darker nor lighter,
    // and no cell whole.
    const Pixels ordered25 =
        picture(2000, 2000, [](int32_t x, int32_t y) { return bayer(x, y, 16); });
    const Pixels ordered75 =
        picture(2000, 2000, [](int32_t x, int32_t y) { return bayer(x, y, 48); });
    ASSERT_EQ(ordered25.count(), 1000000u);
    ASSERT_EQ(ordered75.count(), 3000000u);
    struct Grey {
        const char* name;
        Pixels pixels;
        double share;
    };
    const Grey greys[] = {
        {"noise-30", picture(2000, 2000, noise(30)), 0.30},
        {"noise-70", picture(2000, 2000, noise(70)), 0.70},
        {"ordered-25", ordered25, 0.25},
        {"ordered-75", ordered75, 0.75},
    };
    for (const Grey& g : greys) {
        const std::string file =
            dir.write(std::string(g.name) + ".pbm", xbmtest::pbmBytes(g.pixels));
        const auto run = runXbm({"view", "--cells", "half", "--width", "40", file});
        EXPECT_EQ(run.status, 0) << g.name << ": " << run.err;
        EXPECT_NEAR(blackShare(run.out), g.share, 0.02) << g.name << "\n" << run.out;
        EXPECT_EQ(run.out.find(g.share < 0.5 ? kBlocks[3] : kBlocks[0]), std::string::npos)
            << g.name << "\n"
            << run.out;
    }
}

// The captured screens of tests/cli/view (its README says how each picture was made), byte
// for byte; the size is given on the command line, never taken from the machine.
TEST(View, CapturedScreens) {
    const ScopedEnvironment utf8(kUtf8);
    const std::string samples = XBM_SOURCE_DIR "/samples/";
    const std::string view = XBM_SOURCE_DIR "/tests/cli/view/";
    struct Case {
        std::vector<std::string> args;
        const char* screen;
    };
    const Case cases[] = {
        // Half blocks at 1:1 draw as they always have.
        {{"--cells", "half", samples + "smiley.xbm"}, "smiley.txt"},
        {{"--cells", "half", samples + "checker.xbm"}, "checker.txt"},
        {{"--cells", "half", samples + "rings.pgm"}, "rings.txt"},
        // Shrunk line drawings: every line of one or two pixels stays.
        {{"--cells", "half", "--width", "16", samples + "smiley.xbm"}, "smiley-16.txt"},
        {{"--cells", "half", "--width", "8", samples + "checker.xbm"}, "checker-8.txt"},
        {{"--cells", "half", "--width", "20", samples + "rings.pgm"}, "rings-20.txt"},
        {{samples + "smiley.xbm"}, "smiley-braille.txt"},
        {{"--width", "20", samples + "rings.pgm"}, "rings-braille-20.txt"},
        {{"--width", "60", view + "chart.pbm"}, "chart-60.txt"},
        {{"--cells", "half", "--width", "80", view + "chart.pbm"}, "chart-half-80.txt"},
        {{"--height", "8", view + "chart.pbm"}, "chart-height-8.txt"},
        {{"--width", "60", view + "chart-negative.pbm"}, "chart-negative-60.txt"},
        {{"--width", "100", view + "logo.pbm"}, "logo-100.txt"},
        {{"--width", "40", view + "logo.pbm"}, "logo-40.txt"},
        {{"--invert", "--width", "40", view + "logo.pbm"}, "logo-invert-40.txt"},
        {{view + "text.pbm"}, "text.txt"},
        {{"--width", "20", view + "text.pbm"}, "text-20.txt"},
        {{"--cells", "half", "--width", "40", view + "text.pbm"}, "text-half-40.txt"},
        // A dithered 128 x 64 picture: 1:1 in braille in 120 columns, its grey a grey shrunk.
        {{"--width", "120", view + "dither.pbm"}, "dither-120.txt"},
        {{"--width", "32", view + "dither.pbm"}, "dither-32.txt"},
        {{"--cells", "half", "--width", "120", view + "dither.pbm"}, "dither-half-120.txt"},
        {{"--cells", "ascii", "--width", "120", view + "dither.pbm"}, "dither-ascii-120.txt"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"view"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, xbmtest::readFile(view + c.screen)) << joined(args);
    }
}

// --- size -----------------------------------------------------------------------------------

// A black picture of width x height pixels, as a PBM file.
std::string blackFile(const xbmtest::ScratchDir& dir, int32_t width, int32_t height) {
    return dir.write(
        "black-" + std::to_string(width) + "x" + std::to_string(height) + ".pbm",
        xbmtest::pbmBytes(picture(width, height, [](int32_t, int32_t) { return true; })));
}

std::string full(int32_t cells, int32_t lines) {
    return drawn(cells, lines, [](int32_t, int32_t) { return true; });
}

// A black picture of dotsX x dotsY dots in braille, 2 x 4 dots a character, written out
// from the dots' numbers: 1 2 3 7 down the left, 4 5 6 8 down the right.
std::string brailleFull(int32_t dotsX, int32_t dotsY) {
    static const int kBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    std::string text;
    for (int32_t top = 0; top < dotsY; top += 4) {
        for (int32_t left = 0; left < dotsX; left += 2) {
            int bits = 0;
            for (int32_t dy = 0; dy < 4 && top + dy < dotsY; ++dy) {
                for (int32_t dx = 0; dx < 2 && left + dx < dotsX; ++dx) bits |= kBit[dy][dx];
            }
            const int code = 0x2800 + bits;
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
        text += '\n';
    }
    return text;
}

TEST(View, OutsideATerminalOnlyTheWidthLimitsUnlessHeightIsGiven) {
    const ScopedEnvironment utf8(kUtf8);
    // The shell's variables are no terminal: standard output is a pipe here.
    const ScopedEnvironment shell{{"COLUMNS", "20"}, {"LINES", "5"}};
    xbmtest::ScratchDir dir;
    struct Case {
        int32_t width, height;
        std::vector<std::string> options;
        int32_t cells, lines;
    };
    const Case cases[] = {
        {100, 400, {}, 50, 100},                // 80 columns: shrunk by 2, however tall
        {40, 1000, {}, 40, 500},                // narrow enough: not shrunk
        {100, 400, {"--height", "10"}, 5, 10},  // by 20 to fit 10 lines
        {100, 400, {"--height", "10", "--width", "2"}, 2, 4},  // by 50: the width decides
        {100, 100, {"--height", "100"}, 50, 25},               // room to spare: the width decides
        {30, 4, {"--height", "1"}, 15, 1},                     // by 2
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"view", "--cells", "half"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(blackFile(dir, c.width, c.height));
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, full(c.cells, c.lines)) << joined(args);
    }
    // Braille, the default in a UTF-8 locale, has 2 x 4 dots to a character.
    struct Dots {
        int32_t width, height;
        std::vector<std::string> options;
        int32_t dotsX, dotsY;
    };
    const Dots braille[] = {
        {100, 400, {}, 100, 400},                // 160 dots in 80 columns: 1:1
        {160, 10, {}, 160, 10},                  // just fits
        {161, 10, {}, 81, 5},                    // by 2
        {100, 400, {"--height", "10"}, 10, 40},  // by 10 to fit 40 dots in 10 lines
        {100, 400, {"--width", "5"}, 10, 40},    // 10 dots in 5 columns
    };
    for (const Dots& c : braille) {
        std::vector<std::string> args{"view"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(blackFile(dir, c.width, c.height));
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, brailleFull(c.dotsX, c.dotsY)) << joined(args);
    }
}

TEST(View, APictureTooTallToKeepAsksForHeight) {
    const ScopedEnvironment utf8(kUtf8);
    xbmtest::ScratchDir dir;
    // Only the header: the size is refused before any row is read.
    const std::string tall = dir.write("tall.pbm", "P4\n160 1000000\n");
    const auto refused = runXbm({"view", "--cells", "half", tall});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("250000 lines of 80 characters"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--height"), std::string::npos) << refused.err;
    const auto fitted = runXbm({"view", "--cells", "half", "--height", "50", tall});
    EXPECT_EQ(fitted.status, 1);
    EXPECT_EQ(fitted.err.find("lines of"), std::string::npos) << fitted.err;
    // In braille the 160 pixels fit 80 columns at 1:1, drawn as they come: no refusal.
    const auto streamed = runXbm({"view", tall});
    EXPECT_EQ(streamed.status, 1);
    EXPECT_EQ(streamed.err.find("lines of"), std::string::npos) << streamed.err;
    // 400 pixels shrunk by 3: 134 x 333334 dots.
    const std::string wide = dir.write("wide.pbm", "P4\n400 1000000\n");
    const auto refusedDots = runXbm({"view", wide});
    EXPECT_EQ(refusedDots.status, 1);
    EXPECT_NE(refusedDots.err.find("83334 lines of 67 characters"), std::string::npos)
        << refusedDots.err;
}

#ifndef _WIN32
TEST(View, FitsTheTerminalsWidthAndHeight) {
    const ScopedEnvironment utf8(kUtf8);
    const ScopedEnvironment plain{{"NO_COLOR", "1"}};
    xbmtest::ScratchDir dir;
    struct Case {
        int32_t width, height;
        uint16_t columns, rows;
        std::vector<std::string> options;
        int32_t cells, lines;
    };
    // One line of the terminal stays free for the prompt.
    const Case cases[] = {
        {100, 100, 80, 24, {}, 34, 17},                // by 3: 100 rows in 23 lines
        {40, 200, 80, 24, {}, 8, 20},                  // by 5: the height decides
        {200, 40, 80, 24, {}, 67, 7},                  // by 3: the width decides
        {20, 10, 80, 24, {}, 20, 5},                   // fits as it is
        {100, 100, 80, 24, {"--height", "5"}, 10, 5},  // --height instead of the terminal's
        {100, 100, 80, 24, {"--width", "10"}, 10, 5},  // and --width
        {100, 100, 80, 1, {}, 2, 1},                   // a terminal of one line
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"view", "--cells", "half"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(blackFile(dir, c.width, c.height));
        const auto run = xbmtest::runXbmDrawingOnTerminal(args, c.columns, c.rows);
        const std::string where =
            joined(args) + " on " + std::to_string(c.columns) + " x " + std::to_string(c.rows);
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(run.out, full(c.cells, c.lines)) << where;
    }
    struct Dots {
        int32_t width, height;
        uint16_t columns, rows;
        int32_t dotsX, dotsY;
    };
    const Dots braille[] = {
        {128, 64, 120, 24, 128, 64},  // a display's picture at 1:1: 64 columns, 16 lines
        {128, 64, 64, 17, 128, 64},   // just fits
        {128, 64, 63, 17, 64, 32},    // by 2
        {128, 64, 120, 16, 64, 32},   // 15 lines for 64 dots: by 2
        {100, 100, 80, 24, 50, 50},   // 92 dots high at most: by 2
    };
    for (const Dots& c : braille) {
        const std::vector<std::string> args{"view", blackFile(dir, c.width, c.height)};
        const auto run = xbmtest::runXbmDrawingOnTerminal(args, c.columns, c.rows);
        const std::string where =
            joined(args) + " on " + std::to_string(c.columns) + " x " + std::to_string(c.rows);
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(run.out, brailleFull(c.dotsX, c.dotsY)) << where;
    }
    // The dithered 128 x 64 picture in a terminal of 120 columns: pixel for pixel.
    const std::string view = XBM_SOURCE_DIR "/tests/cli/view/";
    const auto dithered = xbmtest::runXbmDrawingOnTerminal({"view", view + "dither.pbm"}, 120, 40);
    EXPECT_EQ(dithered.status, 0) << dithered.err;
    EXPECT_EQ(dithered.out, xbmtest::readFile(view + "dither-120.txt"));
}

TEST(View, ColoursOnATerminalFollowInvert) {
    const ScopedEnvironment utf8(kUtf8);
    const ScopedEnvironment colours{{"NO_COLOR", std::nullopt}};
    xbmtest::ScratchDir dir;
    const Pixels bar{3,
                     2,
                     {1, 0, 1,  //
                      0, 0, 1}};
    const std::string file = dir.write("bar.pbm", xbmtest::pbmBytes(bar));
    const auto ink = xbmtest::runXbmDrawingOnTerminal({"view", "--cells", "half", file}, 80, 24);
    EXPECT_EQ(ink.status, 0) << ink.err;
    EXPECT_EQ(ink.out, "\x1b[30;107m\u2580 \u2588\x1b[0m\n");
    const auto inverted =
        xbmtest::runXbmDrawingOnTerminal({"view", "--cells", "half", "--invert", file}, 80, 24);
    EXPECT_EQ(inverted.status, 0) << inverted.err;
    EXPECT_EQ(inverted.out, "\x1b[97;40m\u2584\u2588 \x1b[0m\n");
    // In braille: dot 1 of the first cell, dots 1 and 2 of the second; inverted, dots 2, 4 and
    // 5 of the first, and nothing below the picture or right of it.
    const auto dots = xbmtest::runXbmDrawingOnTerminal({"view", file}, 80, 24);
    EXPECT_EQ(dots.status, 0) << dots.err;
    EXPECT_EQ(dots.out, "\x1b[30;107m\u2801\u2803\x1b[0m\n");
    const auto invertedDots = xbmtest::runXbmDrawingOnTerminal({"view", "--invert", file}, 80, 24);
    EXPECT_EQ(invertedDots.status, 0) << invertedDots.err;
    EXPECT_EQ(invertedDots.out, "\x1b[97;40m\u281a \x1b[0m\n");
}
#endif

// --- characters -----------------------------------------------------------------------------

const Pixels kTiny{6, 5, {1, 0, 0, 0, 0, 1,  //
                          1, 1, 0, 0, 1, 1,  //
                          0, 0, 1, 1, 0, 0,  //
                          0, 0, 1, 1, 0, 0,  //
                          1, 1, 1, 1, 1, 1}};

TEST(View, InvertDrawsTheWhitePixels) {
    const ScopedEnvironment utf8(kUtf8);
    xbmtest::ScratchDir dir;
    const std::string file = dir.write("tiny.xbm", xbmtest::xbmText(kTiny, "tiny"));
    struct Case {
        std::vector<std::string> args;
        std::string picture;
    };
    // Below the picture's last row a cell half stays blank either way.
    const Case cases[] = {
        {{"view", "--cells", "half", file}, "█▄  ▄█\n  ██  \n▀▀▀▀▀▀\n"},
        {{"view", "--cells", "half", "--invert", file}, " ▀██▀ \n██  ██\n      \n"},
        {{"view", "--cells", "half", "--width", "3", file}, "▀▄▀\n▀▀▀\n"},
        {{"view", "--cells", "half", "--invert", "--width", "3", file}, "▄▀▄\n   \n"},
    };
    for (const Case& c : cases) {
        const auto run = runXbm(c.args);
        EXPECT_EQ(run.status, 0) << joined(c.args) << ": " << run.err;
        EXPECT_EQ(run.out, c.picture) << joined(c.args);
    }
}

TEST(View, BrailleInAUtf8LocaleOtherwiseAscii) {
    XBM_NOT_ON_WINDOWS(
        "the locale's character set decides it on POSIX systems only; Windows always draws the "
        "blocks");
    xbmtest::ScratchDir dir;
    const std::string file = dir.write("tiny.xbm", xbmtest::xbmText(kTiny, "tiny"));
    const std::string blocks = "█▄  ▄█\n  ██  \n▀▀▀▀▀▀\n";
    const std::string braille = "⠓⣤⠚\n⠉⠉⠉\n";
    const std::string ascii = "#,  ,#\n  ##  \n\"\"\"\"\"\"\n";
    const std::optional<std::string> unset;
    struct Case {
        std::optional<std::string> all, ctype, lang;
        bool utf8;
    };
    const Case cases[] = {
        {unset, unset, unset, false},  // the C locale
        {"C", unset, unset, false},
        {"POSIX", unset, unset, false},
        {unset, unset, "C.UTF-8", true},
        {"C", unset, "C.UTF-8", false},  // LC_ALL first
        {"C.UTF-8", "C", "C", true},
        {unset, "C.UTF-8", "C", true},  // then LC_CTYPE
        {unset, "C", "C.UTF-8", false},
        {"", "", "C.UTF-8", true},  // empty ones count as unset
        // A locale the system lacks still names its character set.
        {unset, unset, "xx_YY.UTF-8", true},
        {unset, unset, "xx_YY.utf8@euro", true},
        {unset, unset, "xx_YY.ISO-8859-1", false},
        {unset, unset, "xx_YY", false},
    };
    const auto shown = [](const std::optional<std::string>& v) {
        return v ? "'" + *v + "'" : std::string("unset");
    };
    for (const Case& c : cases) {
        const ScopedEnvironment locale{{"LC_ALL", c.all}, {"LC_CTYPE", c.ctype}, {"LANG", c.lang}};
        const std::string where =
            "LC_ALL " + shown(c.all) + ", LC_CTYPE " + shown(c.ctype) + ", LANG " + shown(c.lang);
        const auto run = runXbm({"view", file});
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(run.out, c.utf8 ? braille : ascii) << where;
    }
    const ScopedEnvironment c{{"LC_ALL", "C"}};
    EXPECT_EQ(runXbm({"view", "--invert", file}).out, " \"##\" \n##  ##\n      \n");
    // Asked for, the cells are drawn whatever the locale.
    EXPECT_EQ(runXbm({"view", "--cells", "half", file}).out, blocks);
    EXPECT_EQ(runXbm({"view", "--cells", "braille", file}).out, braille);
    const ScopedEnvironment utf8(kUtf8);
    EXPECT_EQ(runXbm({"view", "--cells", "ascii", file}).out, ascii);
}

TEST(View, BadOptionsExitTwo) {
    xbmtest::ScratchDir dir;
    const std::string file = dir.write("tiny.xbm", xbmtest::xbmText(kTiny, "tiny"));
    const std::vector<std::vector<std::string>> cases = {
        {"view", "--height", "0", file},
        {"view", "--height", "tall", file},
        {"view", "--height", "100001", file},
        {"view", "--height"},
        {"view", "--invert=yes", file},
        {"view", "--cells", "sextant", file},
        {"view", "--cells", "", file},
        {"view", "--cells", "Braille", file},
        {"view", "--cells"},
    };
    for (const auto& args : cases) {
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 2) << joined(args) << "\n" << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, "") << joined(args);
    }
}

}  // namespace
