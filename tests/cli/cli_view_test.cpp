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

TEST(View, ThinLinesSurviveShrinkingAndEvenGreysDoNotDarken) {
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
    const Pixels ordered25 =
        picture(2000, 2000, [](int32_t x, int32_t y) { return bayer(x, y, 16); });
    const Pixels ordered75 =
        picture(2000, 2000, [](int32_t x, int32_t y) { return bayer(x, y, 48); });
    ASSERT_EQ(ordered25.count(), 1000000u);
    ASSERT_EQ(ordered75.count(), 3000000u);
    struct Case {
        const char* name;
        Pixels pixels;
        std::string picture;
    };
    const Case cases[] = {
        // A chart's grid every 200 pixels: every fourth cell, on the cells' edges or between them.
        {"grid", picture(2000, 2000, grid(0)), drawn(40, 20, gridCells(0))},
        {"grid-offset", picture(2000, 2000, grid(125)), drawn(40, 20, gridCells(2))},
        // White lines on black, the same way round.
        {"grid-negative", negative(picture(2000, 2000, grid(0))),
         drawn(40, 20, [&](int32_t c, int32_t r) { return !gridCells(0)(c, r); })},
        // A curve is no row or column: the diagonal crosses one cell half in each half row.
        {"diagonal", picture(2000, 2000, [](int32_t x, int32_t y) { return x == y; }),
         drawn(40, 20, [](int32_t c, int32_t r) { return c == r; })},
        // Even greys keep the plain threshold, dithered or noisy.
        {"noise-30", picture(2000, 2000, noise(30)),
         drawn(40, 20, [](int32_t, int32_t) { return false; })},
        {"noise-70", picture(2000, 2000, noise(70)),
         drawn(40, 20, [](int32_t, int32_t) { return true; })},
        {"ordered-25", ordered25, drawn(40, 20, [](int32_t, int32_t) { return false; })},
        {"ordered-75", ordered75, drawn(40, 20, [](int32_t, int32_t) { return true; })},
    };
    for (const Case& c : cases) {
        const std::string file =
            dir.write(std::string(c.name) + ".pbm", xbmtest::pbmBytes(c.pixels));
        const auto run = runXbm({"view", "--width", "40", file});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.picture) << c.name;
    }
}

TEST(View, TheSamplesDrawAsTheyAlwaysHave) {
    const ScopedEnvironment utf8(kUtf8);
    // Written by xbm view before cells were compared with the picture's mean. Shrinking by 3
    // to 5 changes nothing on them either: their black and white are near even.
    struct Case {
        std::vector<std::string> args;
        const char* drawing;
    };
    const Case cases[] = {
        {{"view", XBM_SOURCE_DIR "/samples/smiley.xbm"}, "smiley.txt"},
        {{"view", XBM_SOURCE_DIR "/samples/checker.xbm"}, "checker.txt"},
        {{"view", XBM_SOURCE_DIR "/samples/rings.pgm"}, "rings.txt"},
        {{"view", "--width", "16", XBM_SOURCE_DIR "/samples/smiley.xbm"}, "smiley-16.txt"},
        {{"view", "--width", "8", XBM_SOURCE_DIR "/samples/checker.xbm"}, "checker-8.txt"},
        {{"view", "--width", "20", XBM_SOURCE_DIR "/samples/rings.pgm"}, "rings-20.txt"},
    };
    for (const Case& c : cases) {
        const auto run = runXbm(c.args);
        EXPECT_EQ(run.status, 0) << joined(c.args) << ": " << run.err;
        EXPECT_EQ(run.out,
                  xbmtest::readFile(std::string(XBM_SOURCE_DIR "/tests/cli/view/") + c.drawing))
            << joined(c.args);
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
        std::vector<std::string> args{"view"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(blackFile(dir, c.width, c.height));
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, full(c.cells, c.lines)) << joined(args);
    }
}

TEST(View, APictureTooTallToKeepAsksForHeight) {
    const ScopedEnvironment utf8(kUtf8);
    xbmtest::ScratchDir dir;
    // Only the header: the size is refused before any row is read.
    const std::string tall = dir.write("tall.pbm", "P4\n160 1000000\n");
    const auto refused = runXbm({"view", tall});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("250000 lines of 80 characters"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--height"), std::string::npos) << refused.err;
    const auto fitted = runXbm({"view", "--height", "50", tall});
    EXPECT_EQ(fitted.status, 1);
    EXPECT_EQ(fitted.err.find("lines of"), std::string::npos) << fitted.err;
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
        std::vector<std::string> args{"view"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(blackFile(dir, c.width, c.height));
        const auto run = xbmtest::runXbmDrawingOnTerminal(args, c.columns, c.rows);
        const std::string where =
            joined(args) + " on " + std::to_string(c.columns) + " x " + std::to_string(c.rows);
        EXPECT_EQ(run.status, 0) << where << ": " << run.err;
        EXPECT_EQ(run.out, full(c.cells, c.lines)) << where;
    }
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
    const auto ink = xbmtest::runXbmDrawingOnTerminal({"view", file}, 80, 24);
    EXPECT_EQ(ink.status, 0) << ink.err;
    EXPECT_EQ(ink.out, "\x1b[30;107m\u2580 \u2588\x1b[0m\n");
    const auto inverted = xbmtest::runXbmDrawingOnTerminal({"view", "--invert", file}, 80, 24);
    EXPECT_EQ(inverted.status, 0) << inverted.err;
    EXPECT_EQ(inverted.out, "\x1b[97;40m\u2584\u2588 \x1b[0m\n");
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
        {{"view", file}, "█▄  ▄█\n  ██  \n▀▀▀▀▀▀\n"},
        {{"view", "--invert", file}, " ▀██▀ \n██  ██\n      \n"},
        {{"view", "--width", "3", file}, "▀▄▀\n▀▀▀\n"},
        {{"view", "--invert", "--width", "3", file}, "▄▀▄\n   \n"},
    };
    for (const Case& c : cases) {
        const auto run = runXbm(c.args);
        EXPECT_EQ(run.status, 0) << joined(c.args) << ": " << run.err;
        EXPECT_EQ(run.out, c.picture) << joined(c.args);
    }
}

TEST(View, AsciiUnlessTheLocaleIsUtf8) {
    XBM_NOT_ON_WINDOWS(
        "the locale's character set decides it on POSIX systems only; Windows always draws the "
        "blocks");
    xbmtest::ScratchDir dir;
    const std::string file = dir.write("tiny.xbm", xbmtest::xbmText(kTiny, "tiny"));
    const std::string blocks = "█▄  ▄█\n  ██  \n▀▀▀▀▀▀\n";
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
        EXPECT_EQ(run.out, c.utf8 ? blocks : ascii) << where;
    }
    const ScopedEnvironment c{{"LC_ALL", "C"}};
    EXPECT_EQ(runXbm({"view", "--invert", file}).out, " \"##\" \n##  ##\n      \n");
}

TEST(View, BadOptionsExitTwo) {
    xbmtest::ScratchDir dir;
    const std::string file = dir.write("tiny.xbm", xbmtest::xbmText(kTiny, "tiny"));
    const std::vector<std::vector<std::string>> cases = {
        {"view", "--height", "0", file},      {"view", "--height", "tall", file},
        {"view", "--height", "100001", file}, {"view", "--height"},
        {"view", "--invert=yes", file},
    };
    for (const auto& args : cases) {
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 2) << joined(args) << "\n" << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, "") << joined(args);
    }
}

}  // namespace
