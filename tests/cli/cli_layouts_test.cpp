// The layouts of XBM text beside the module's (x11, firmware), the .h outputs, and hot spots:
// shown by info, kept, set, moved with the picture, and said when dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"

namespace {

using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;

// The expected values below rest on this picture: 16 x 16 pixels, hot spot 7,1 spelled
// x_hot/y_hot, and a black tip under that hot spot. Changing the file means working those values
// out again.
const std::string kArrow = XBM_TEST_DATA_DIR "/cursor/arrow.xbm";

// Serves the failure messages alone. An empty argument shows up as nothing but its extra space.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// Points are column first, then row, and must lie inside the picture, since the index is not
// checked. In a picture 7 wide, {2, 1} sets element 1 * 7 + 2 = 9. A point given twice does no
// harm.
Pixels picture(int32_t width, int32_t height, const std::vector<std::pair<int, int>>& black) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.black.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (const auto& [x, y] : black) p.black[static_cast<size_t>(y * width + x)] = 1;
    return p;
}

// The hot spot `xbm info --json` reports, as "x,y", or "none".
std::string hotSpotOf(const std::string& file) {
    const auto run = runXbm({"info", "--json", file});
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // After a failed run the search still goes on over whatever was printed.
    EXPECT_EQ(run.status, 0) << run.err;
    // The search relies on JSON without spaces and on the order x, y, defines. From
    // "hotSpot":{"x":7,"y":1,"defines":... it takes 7 up to the first comma and 1 up to the next,
    // giving "7,1".
    const std::string key = "\"hotSpot\":{\"x\":";
    const size_t at = run.out.find(key);
    if (at == std::string::npos) return "none";
    const size_t x = at + key.size();
    const size_t comma = run.out.find(',', x);
    // The 4 skips the key "y": itself, quotes and colon included. The comma that ends the number
    // is there because "defines" follows y.
    const size_t y = run.out.find("\"y\":", comma) + 4;
    return run.out.substr(x, comma - x) + "," + run.out.substr(y, run.out.find(',', y) - y);
}

TEST(Layouts, TextIsX11sOwnLayout) {
    // Pixels 0 and 8 of the first row, 1 to 7 of the second: entries 0x01, 0x01, 0xfe, 0x00.
    const Pixels nine =
        picture(9, 2, {{0, 0}, {8, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}});
    // The leftmost pixel is the lowest bit, and each row starts a new byte. Nine pixels thus take
    // two bytes: pixel 8 becomes bit 0 of the second, and pixels 1 to 7 of the next row make 0xfe.
    // The seven padding bits stay 0.
    const std::string entries = "{\n   0x01, 0x01, 0xfe, 0x00};\n";
    const std::string defines = "#define t_width 9\n#define t_height 2\n";
    struct Case {
        std::vector<std::string> options;
        const char* out;
        std::string text;
    };
    // The layout follows the option first and the output's extension second: t.h without options
    // gets the same text as firmware, while x11 gives the same text for .xbm and .h. An empty
    // attribute drops the word and its space, and .H counts as .h. A name starting with a digit
    // gets an underscore in front, as a C identifier may not start with one.
    const Case cases[] = {
        {{"--layout", "x11"}, "t.xbm", defines + "static unsigned char t_bits[] = " + entries},
        {{"--layout", "x11"}, "t.h", defines + "static unsigned char t_bits[] = " + entries},
        {{}, "t.h", defines + "static const unsigned char t_bits[] PROGMEM = " + entries},
        {{"--layout", "firmware"},
         "t.xbm",
         defines + "static const unsigned char t_bits[] PROGMEM = " + entries},
        {{"--attribute", "U8X8_PROGMEM"},
         "t.h",
         defines + "static const unsigned char t_bits[] U8X8_PROGMEM = " + entries},
        {{"--attribute", ""}, "t.H", defines + "static const unsigned char t_bits[] = " + entries},
        {{"--layout", "x11", "--hotspot", "8,1"},
         "t.xbm",
         defines +
             "#define t_x_hot 8\n#define t_y_hot 1\nstatic unsigned char t_bits[] = " + entries},
        {{"--layout", "x11", "--name", "0go"},
         "t.xbm",
         "#define _0go_width 9\n#define _0go_height 2\nstatic unsigned char _0go_bits[] = " +
             entries},
    };
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("in.pbm", xbmtest::pbmBytes(nine));
    for (const Case& c : cases) {
        // A directory for each case, since most of them write the same t.xbm and must not find an
        // earlier one there.
        xbmtest::ScratchDir place;
        std::vector<std::string> args = {"convert", in, place.path() + "/" + c.out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = runXbm(args);
        ASSERT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        EXPECT_EQ(readFile(place.path() + "/" + c.out), c.text) << joined(args);
        // The text check pins the layout; this one shows that the module reads it back, attribute
        // and hot spot defines included.
        EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), place.path() + "/" + c.out), nine)
            << joined(args);
    }
}

TEST(Layouts, TwelveEntriesALineAcrossRows) {
    // Thirteen rows of one byte each, one entry more than a line holds. The break must come after
    // the twelfth entry, not at the end of a row.
    const Pixels black = picture(8, 13, [] {
        std::vector<std::pair<int, int>> all;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 8; ++x) all.emplace_back(x, y);
        return all;
    }());
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("in.pbm", xbmtest::pbmBytes(black));
    ASSERT_EQ(runXbm({"convert", "--layout", "x11", in, dir.path() + "/b.xbm"}).status, 0);
    // Two spaces here and the one before each entry make the indent of three. The twelve entries
    // all end in a comma because a thirteenth follows.
    std::string line = "  ";
    for (int i = 0; i < 12; ++i) line += " 0xff,";
    EXPECT_EQ(readFile(dir.path() + "/b.xbm"),
              "#define b_width 8\n#define b_height 13\nstatic unsigned char b_bits[] = {\n" + line +
                  "\n   0xff};\n");
}

TEST(Layouts, WrongUsesExitTwo) {
    xbmtest::ScratchDir dir;
    const std::string out = dir.path() + "/o.xbm";
    // What is accepted elsewhere is refused here for its company: --attribute goes with .h or
    // firmware, not with a plain .xbm or x11, and --hotspot needs a layout that writes one, which
    // neither the module's nor PBM does. The others are malformed values, such as one or three
    // coordinates, or a name that is no C identifier.
    const std::vector<std::vector<std::string>> cases = {
        {"convert", "--layout", "x10", kArrow, out},
        {"convert", "--layout", "x11", kArrow, dir.path() + "/o.png"},
        {"convert", "--attribute", "PROGMEM", kArrow, out},
        {"convert", "--layout", "x11", "--attribute", "PROGMEM", kArrow, out},
        {"convert", "--attribute", "a{b", kArrow, dir.path() + "/o.h"},
        {"convert", "--hotspot", "1,1", kArrow, out},
        {"convert", "--layout", "x11", "--hotspot", "1", kArrow, out},
        {"convert", "--layout", "x11", "--hotspot", "-1,2", kArrow, out},
        {"convert", "--layout", "x11", "--hotspot", "1,2,3", kArrow, out},
        {"convert", "--hotspot", "1,1", "--to", "pbm", kArrow, dir.path() + "/o.pbm"},
        {"convert", "--name", "my-icon", kArrow, out},
        {"convert", "--to", "h", kArrow, out},
    };
    for (const auto& args : cases) {
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 2) << joined(args) << ": " << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << joined(args) << ": " << run.err;
    }
    // The input lies outside this directory, so an empty listing shows that a refused command line
    // leaves no output, not even an empty file.
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{});
}

// As the module refuses them: the declaration line could not be read back.
TEST(Layouts, IdentifiersPastTheLimitAreRefused) {
    struct Case {
        const char* layout;
        std::string name;
        const char* wanted;
    };
    // The two cases meet different limits. The first name is one byte over the identifier's. The
    // second is within it, but "static const unsigned char " (27) + 221 + "_bits[] PROGMEM = {"
    // (19) makes a line of 267 bytes. In x11 the same name gives 21 + 221 + 11 = 253, which fits
    // in 255.
    const Case cases[] = {
        {"x11", std::string(222, 'a') + ".xbm",
         "makes an XBM identifier of 222 bytes, longer than the 221 an XBM file can hold"},
        {"firmware", std::string(221, 'a') + ".h",
         "the array's declaration would take 267 bytes, more than the 255 an XBM reader takes on "
         "a line"},
    };
    xbmtest::ScratchDir dir;
    for (const Case& c : cases) {
        const auto run =
            runXbm({"convert", "--layout", c.layout, kArrow, dir.path() + "/" + c.name});
        // Status 1 rather than 2: the options are well formed, and it is the name derived from the
        // output path that cannot be written.
        EXPECT_EQ(run.status, 1) << c.layout;
        EXPECT_NE(run.err.find(c.wanted), std::string::npos) << run.err;
    }
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{});
    // The other side of the limit: 221 bytes must still convert, and the picture must come back
    // unchanged.
    const std::string longest = dir.path() + "/" + std::string(221, 'a') + ".xbm";
    const auto run = runXbm({"convert", "--layout", "x11", kArrow, longest});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), longest),
              xbmtest::readXbm(xbmtest::module(), kArrow));
}

TEST(Layouts, AFormatNotWrittenNamesThoseWritten) {
    xbmtest::ScratchDir dir;
    // An extension that is not written and a missing one get the same answer. JPEG and GIF may be
    // readable in a build and still cannot be written.
    for (const char* name : {"out.jpg", "out.gif", "out"}) {
        const auto run = runXbm({"convert", kArrow, dir.path() + "/" + name});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.err.find("xbm writes XBM (.xbm, .h), PBM/PGM/PPM (.pbm, .pnm, .pgm, .ppm) "
                               "and PNG (.png)"),
                  std::string::npos)
            << name << ": " << run.err;
    }
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{});
}

TEST(HotSpots, InfoShowsEitherSpelling) {
    xbmtest::ScratchDir dir;
    const std::string pos =
        dir.write("pos.xbm",
                  "#define p_width 8\n#define p_height 2\n#define p_x_pos 3\n#define p_y_pos 1\n"
                  "static char p_bits[] = { 0x01, 0x02 };\n");
    // One coordinate alone makes no hot spot: n_x_hot without n_y_hot must be reported as none.
    const std::string none = dir.write("none.xbm",
                                       "#define n_width 8\n#define n_height 1\n#define n_x_hot 3\n"
                                       "static char n_bits[] = { 0x01 };\n");
    struct Case {
        std::string file;
        const char* text;  // what follows the size in the text line
        const char* json;  // null: no hot spot in it
    };
    // The byte counts take each row in multiples of 4 bytes: 16 rows of 2 bytes padded to 4 are
    // 64, 2 rows of 1 byte are 8, and a single row is 4.
    const Case cases[] = {
        {kArrow, "64 bytes, hot spot 7,1 (x_hot, y_hot)\n",
         ",\"hotSpot\":{\"x\":7,\"y\":1,\"defines\":\"x_hot/y_hot\"}}"},
        {pos, "8 bytes, hot spot 3,1 (x_pos, y_pos)\n",
         ",\"hotSpot\":{\"x\":3,\"y\":1,\"defines\":\"x_pos/y_pos\"}}"},
        {none, "4 bytes\n", nullptr},
    };
    for (const Case& c : cases) {
        const auto text = runXbm({"info", c.file});
        EXPECT_EQ(text.status, 0) << text.err;
        // Matching the end of the output also proves absence: after "4 bytes" nothing more may
        // follow.
        EXPECT_TRUE(text.out.ends_with(c.text)) << text.out;
        const auto json = runXbm({"info", "--json", c.file});
        if (c.json != nullptr) {
            EXPECT_TRUE(json.out.ends_with(std::string(c.json) + "\n")) << json.out;
        } else {
            // Without a hot spot the key is left out altogether, which is what hotSpotOf relies on
            // to answer "none".
            EXPECT_EQ(json.out.find("hotSpot"), std::string::npos) << json.out;
        }
    }
}

TEST(HotSpots, TheCursorKeepsItsHotSpotAndTheModulesLayoutSaysItDropsIt) {
    xbmtest::ScratchDir dir;
    const Pixels arrow = xbmtest::readXbm(xbmtest::module(), kArrow);
    for (const char* layout : {"x11", "firmware"}) {
        const std::string out = dir.path() + "/arrow-" + layout + ".xbm";
        const auto run = runXbm({"convert", "--layout", layout, kArrow, out});
        ASSERT_EQ(run.status, 0) << run.err;
        // Nothing is lost in these layouts, so nothing may be said; a stray warning fails the
        // test.
        EXPECT_EQ(run.err, "") << layout;
        EXPECT_EQ(hotSpotOf(out), "7,1") << layout;
        EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), out), arrow) << layout;
    }
    const std::string out = dir.path() + "/arrow.xbm";
    const auto run = runXbm({"convert", kArrow, out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Dropping the hot spot is a warning and not a failure: the status stays 0 and the pixels are
    // still checked below.
    EXPECT_NE(run.err.find("warning: the hot spot 7,1 is dropped: the module's layout writes none "
                           "(--layout x11 or firmware keeps it)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(hotSpotOf(out), "none");
    EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), out), arrow);
    // The same warning in a batch, on the file's own line.
    const auto batch =
        runXbm({"convert", "-q", "--to", "xbm", "--out-dir", dir.path() + "/many", kArrow});
    // The warning comes through although -q is given, and it does not change the batch's status.
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.err.find("arrow.xbm: warning: the hot spot 7,1 is dropped"), std::string::npos)
        << batch.err;
}

// A picture with one black pixel under its hot spot: however it is turned, mirrored, padded,
// cropped, resized or enlarged, the hot spot written lies on a black pixel of what is written.
TEST(HotSpots, FollowThePixelUnderThem) {
    xbmtest::ScratchDir dir;
    const std::string pbm = dir.write("dot.pbm", xbmtest::pbmBytes(picture(7, 5, {{2, 1}})));
    const std::string dot = dir.path() + "/dot.xbm";
    ASSERT_EQ(runXbm({"convert", "--layout", "x11", "--hotspot", "2,1", pbm, dot}).status, 0);
    struct Case {
        std::vector<std::string> options;
        const char* spot;
        size_t black;  // pixels black in all; 0 when a resize makes them what it makes
    };
    // For the 7 x 5 picture, a quarter turn takes x,y to 4 - y,x, so 2,1 becomes 3,2; flip and
    // flop then act on the turned 5 x 7 picture and give 1,4. --extent centres: 11x9 adds 2 on the
    // left and top, 5x3 takes 1 off. Enlarging aims at the pixel's middle: by 3, 2.5 * 3 = 7.5
    // gives 7 and 1.5 * 3 = 4.5 gives 4. In the last case 2,1 goes to 5,3, then 3,8, then 7,17,
    // and the high threshold turns the greys black.
    const Case cases[] = {
        {{}, "2,1", 1},
        {{"--rotate", "90"}, "3,2", 1},
        {{"--rotate", "180"}, "4,3", 1},
        {{"--rotate", "270"}, "1,4", 1},
        {{"--flip"}, "2,3", 1},
        {{"--flop"}, "4,1", 1},
        {{"--rotate", "90", "--flip", "--flop"}, "1,4", 1},
        {{"--extent", "11x9"}, "4,3", 1},
        {{"--extent", "5x3"}, "1,0", 1},
        {{"--scale", "3"}, "7,4", 9},
        {{"--resize", "21x15!"}, "7,4", 0},
        // Enlarged by 2, no pixel's middle meets the black one's: each is grey.
        {{"--resize", "14x10!", "--rotate", "270", "--scale", "2", "--threshold", "250"},
         "7,17",
         0},
    };
    for (const Case& c : cases) {
        const std::string out = dir.fresh("o.xbm");
        std::vector<std::string> args = {"convert", "--layout", "x11", dot, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = runXbm(args);
        ASSERT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.err, "") << joined(args);
        const std::string spot = hotSpotOf(out);
        EXPECT_EQ(spot, c.spot) << joined(args);
        const Pixels have = xbmtest::readXbm(xbmtest::module(), out);
        const size_t comma = spot.find(',');
        // Must stop the case here: "none" has no comma, and std::stoi would throw on it.
        ASSERT_NE(comma, std::string::npos) << joined(args);
        const int x = std::stoi(spot.substr(0, comma));
        const int y = std::stoi(spot.substr(comma + 1));
        // Both bounds are asserted before the pixel is looked up, so a hot spot outside the
        // picture fails as such.
        ASSERT_LT(x, have.width) << joined(args);
        ASSERT_LT(y, have.height) << joined(args);
        EXPECT_TRUE(have.at(x, y)) << joined(args) << ": the hot spot is on a white pixel";
        if (c.black != 0) {
            EXPECT_EQ(have.count(), c.black) << joined(args);
        }
    }
    // The cursor turned: its tip, under the hot spot, is where the hot spot goes.
    const std::string turned = dir.path() + "/turned.xbm";
    ASSERT_EQ(runXbm({"convert", "--layout", "x11", "--rotate", "90", kArrow, turned}).status, 0);
    // With 16 rows, 7,1 turns to 15 - 1,7 = 14,7. The white pixel checked at 15,7 is the one that
    // was above the tip, at 7,0.
    EXPECT_EQ(hotSpotOf(turned), "14,7");
    const Pixels arrow = xbmtest::readXbm(xbmtest::module(), kArrow);
    const Pixels have = xbmtest::readXbm(xbmtest::module(), turned);
    EXPECT_TRUE(arrow.at(7, 1));
    EXPECT_TRUE(have.at(14, 7));
    EXPECT_FALSE(have.at(15, 7));  // the tip: nothing beyond it
}

TEST(HotSpots, CroppedOffOrSetOutsideIsSaid) {
    xbmtest::ScratchDir dir;
    const std::string out = dir.path() + "/o.xbm";
    // The centred 4 x 4 crop keeps columns and rows 6 to 9. Column 7 survives but row 1 does not,
    // and losing one coordinate is enough to lose the hot spot.
    const auto cropped = runXbm({"convert", "--layout", "x11", "--extent", "4x4", kArrow, out});
    ASSERT_EQ(cropped.status, 0) << cropped.err;
    EXPECT_NE(cropped.err.find("warning: the hot spot 7,1 is cropped off by --extent"),
              std::string::npos)
        << cropped.err;
    EXPECT_EQ(hotSpotOf(out), "none");
    // The option replaces the 7,1 of the input, and 0,15 lies on the last row, just inside.
    const auto set = runXbm({"convert", "--layout", "x11", "--hotspot", "0,15", kArrow, out});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(hotSpotOf(out), "0,15");
    // Counting starts at 0, so 16 is the first value outside in either direction. The status is 1,
    // not 2, because only the picture's size makes these wrong.
    for (const char* outside : {"16,0", "0,16"}) {
        const std::string refused = dir.path() + "/refused.xbm";
        const auto run =
            runXbm({"convert", "--layout", "x11", "--hotspot", outside, kArrow, refused});
        EXPECT_EQ(run.status, 1) << outside;
        EXPECT_NE(run.err.find("lies outside the picture written, of 16 x 16 pixels"),
                  std::string::npos)
            << run.err;
    }
    // The file from the runs before is still there, and the refused ones have added nothing beside
    // it.
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"o.xbm"});
    // Enlarged, the picture written is what --hotspot counts in.
    const auto scaled =
        runXbm({"convert", "--layout", "x11", "--scale", "2", "--hotspot", "31,31", kArrow, out});
    EXPECT_EQ(scaled.status, 0) << scaled.err;
    // 31,31 is the last pixel of the 32 x 32 picture written, though it would be refused for the
    // 16 x 16 input.
    EXPECT_EQ(hotSpotOf(out), "31,31");
}

}  // namespace
