// The parsers of the image options: what each accepts, and the words of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare/options.h"

namespace {

using namespace xbmcli::image;

// Feeds literal strings to the parsers of geometry, extent, colour, dither and rotation and
// compares the whole value that comes back. Refused input takes a second path: rows of Refusal go
// through expectRefusals, which needs an OptionError and looks for the row's words in its message.
// ColourGrey is the exception, calling a method on ready-made colours instead of a parser. The
// tests share no state, so they can run in any order and a new case is usually just a new row.
struct Refusal {
    std::string text;
    std::string words;  // a part of the message
};

// Parse is a template parameter because the parsers return different types; the value itself is
// dropped. An exception of another type is not caught here, so it leaves the loop and fails the
// test with the later rows unchecked.
template <typename Parse>
void expectRefusals(const char* name, Parse parse, const std::vector<Refusal>& table) {
    for (const Refusal& c : table) {
        try {
            (void)parse(c.text);
            // Reached only when parse returns normally. ADD_FAILURE records the failure without
            // leaving the function, so the remaining rows still run.
            ADD_FAILURE() << name << "(\"" << c.text << "\"): have a value, want an OptionError";
        } catch (const OptionError& e) {
            // A substring search, so a row can give just the part of the message that tells its
            // case from the others. Rewording a message in the parser breaks each row that quotes
            // the changed part.
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos)
                << name << "(\"" << c.text << "\"): have \"" << e.what() << "\", want \"" << c.words
                << "\" in it";
        }
    }
}

// A side that was not given is 0: "64" gives {64, 0} and "x32" gives {0, 32}. That stays
// unambiguous because a typed 0 is refused. Leading zeros are dropped, so "007" is 7, and 100000
// is the largest side taken.
TEST(ImageOptions, GeometryForms) {
    const struct {
        std::string text;
        Geometry want;
    } table[] = {
        {"64", {64, 0, false}},     {"x32", {0, 32, false}},
        {"64x32", {64, 32, false}}, {"64X32", {64, 32, false}},
        {"64x32!", {64, 32, true}}, {"1x1", {1, 1, false}},
        {"007", {7, 0, false}},     {"100000x100000!", {100000, 100000, true}},
    };
    for (const auto& c : table) {
        EXPECT_EQ(parseGeometry(c.text), c.want) << "parseGeometry(\"" << c.text << "\")";
    }
}

TEST(ImageOptions, GeometryFormsOfImageMagick) {
    const struct {
        std::string text;
        // The values after the two sides are, in order: exact (!), cover (^), only (> or <) and
        // percent (%).
        Geometry want;
    } table[] = {
        {"128x64^", {128, 64, false, true, Only::either, false}},
        {"128^", {128, 128, false, true, Only::either, false}},
        {"x50^", {50, 50, false, true, Only::either, false}},
        {"128x64>", {128, 64, false, false, Only::shrink, false}},
        {"128x64<", {128, 64, false, false, Only::enlarge, false}},
        {"x64>", {0, 64, false, false, Only::shrink, false}},
        {"128x64!>", {128, 64, true, false, Only::shrink, false}},
        {"128x64>!", {128, 64, true, false, Only::shrink, false}},
        {"128x64^<", {128, 64, false, true, Only::enlarge, false}},
        {"50%", {50, 50, false, false, Only::either, true}},
        {"50%x25%", {50, 25, false, false, Only::either, true}},
        {"250%X1%", {250, 1, false, false, Only::either, true}},
    };
    // With ^ or %, one number fills both sides: "128^" and "x50^" become 128 x 128 and 50 x 50,
    // and "50%" becomes 50 by 50. With > alone the missing side stays 0, as in "x64>". The marks !
    // and > may come in either order.
    for (const auto& c : table) {
        EXPECT_EQ(parseGeometry(c.text), c.want) << "parseGeometry(\"" << c.text << "\")";
    }
}

// The 23-digit width must be reported as too large, not wrap round to some small number. A line
// break in the input is shown as ?, which keeps the message on one line. Percentages take no mark
// after them, and both sides must carry the % or neither.
TEST(ImageOptions, GeometryRefusals) {
    expectRefusals(
        "parseGeometry", parseGeometry,
        {{"",
          "the size is empty (sizes are W, xH or WxH in pixels, then ! (exactly), ^ "
          "(cover) and > (only shrink) or < (only enlarge); or N% or N%xM%)"},
         {"x", "the size \"x\" has no height after the x"},
         {"64x", "the size \"64x\" has no height after the x"},
         {"64x32x2", "the size \"64x32x2\" is not a size"},
         {"-5", "is not a size"},
         {"+5", "is not a size"},
         {"1.5", "is not a size"},
         {" 64", "is not a size"},
         {"64 ", "is not a size"},
         {"abc", "is not a size"},
         {"64x32!!", "is not a size"},
         {"64!", "an exact size (!) needs both a width and a height"},
         {"x32!", "an exact size (!) needs both a width and a height"},
         {"0", "has a width of 0 pixels; sides are 1 to 100000 pixels"},
         {"5x0", "has a height of 0 pixels"},
         {"100001", "has a width of more than 100000 pixels"},
         {"99999999999999999999999x1", "has a width of more than 100000 pixels"},
         {"6\n4", "the size \"6?4\" is not a size"},
         {"64x32^^", "is not a size"},
         {"64x32!^", "is not a size"},
         {"64x32><", "is not a size"},
         {"64x32>>", "is not a size"},
         {"^", "is not a size"},
         {"50%>", "is not a percentage: N% or N%xM%, with nothing after"},
         {"50%^", "is not a percentage"},
         {"50%x25", "is not a percentage"},
         {"50x25%", "is not a percentage"},
         {"%50", "is not a size"},
         {"x50%", "is not a percentage"},
         {"0%", "the percentage \"0%\" has a width of 0 percent; sides are 1 to 100000 percent"},
         {"50%x0%", "has a height of 0"},
         {"100001%", "has a width of more than 100000 percent"}});
}

TEST(ImageOptions, Extents) {
    // The parentheses around Size{128, 64} are needed: without them the preprocessor would split
    // the macro's arguments at the comma inside the braces.
    EXPECT_EQ(parseExtent("128x64"), (Size{128, 64}));
    EXPECT_EQ(parseExtent("1X1"), (Size{1, 1}));
    // Stricter than a geometry: both sides are required and no mark may follow. A lone "128" is
    // refused as not WxH, while "x64" and "128x" are told which rule they miss.
    expectRefusals("parseExtent", parseExtent,
                   {{"", "the extent is empty (an extent is WxH, in pixels)"},
                    {"128", "the extent \"128\" is not WxH"},
                    {"128x64!", "is not WxH"},
                    {"x64", "needs both a width and a height"},
                    {"128x", "needs both a width and a height"},
                    {"0x5", "has a width of 0 pixels"},
                    {"5x100001", "has a height of more than 100000 pixels"}});
}

TEST(ImageOptions, Colours) {
    const struct {
        std::string text;
        Colour want;
    } table[] = {
        {"white", {255, 255, 255}}, {"WHITE", {255, 255, 255}},   {"Black", {0, 0, 0}},
        {"#000000", {0, 0, 0}},     {"#FFFFFF", {255, 255, 255}}, {"#12abEF", {0x12, 0xAB, 0xEF}},
    };
    // Letter case is ignored in names and in hex digits alike: "#12abEF" gives 0x12, 0xAB, 0xEF.
    for (const auto& c : table) {
        EXPECT_EQ(parseColour(c.text), c.want) << "parseColour(\"" << c.text << "\")";
    }
    // A wrong number of digits and a wrong digit have separate messages; "#12345g" has the right
    // length, so it is the g that is named. The tab in "bl\tack" is shown as ?.
    expectRefusals("parseColour", parseColour,
                   {{"", "the colour \"\" is not a colour (colours are white, black or #rrggbb)"},
                    {"red", "the colour \"red\" is not a colour"},
                    {"123456", "is not a colour"},
                    {"#", "has 0 hex digits, not 6"},
                    {"#12345", "has 5 hex digits, not 6"},
                    {"#1234567", "has 7 hex digits, not 6"},
                    {"#12345g", "has \"g\", which is not a hex digit"},
                    {"bl\tack", "the colour \"bl?ack\""}});
}

TEST(ImageOptions, ColourGrey) {
    // The grey of a colour is the one a pixel of that colour gets.
    const struct {
        Colour colour;
        uint8_t want;
    } table[] = {{{255, 255, 255}, 255}, {{0, 0, 0}, 0},    {{255, 0, 0}, 76},
                 {{0, 255, 0}, 149},     {{0, 0, 255}, 29}, {{128, 128, 128}, 128}};
    for (const auto& c : table) {
        // Weights of 299, 587 and 114 thousandths, rounded down, give these values: pure green is
        // 255 * 0.587 = 149.685, so 149. The int{} casts make the channels print as numbers, since
        // a uint8_t would be streamed as a character.
        EXPECT_EQ(c.colour.grey(), c.want) << "grey of " << int{c.colour.red} << ","
                                           << int{c.colour.green} << "," << int{c.colour.blue};
    }
}

TEST(ImageOptions, DitherNames) {
    EXPECT_EQ(parseDither("floyd-steinberg"), Dither::floydSteinberg);
    EXPECT_EQ(parseDither("Atkinson"), Dither::atkinson);
    EXPECT_EQ(parseDither("ordered"), Dither::ordered);
    EXPECT_EQ(parseDither("none"), Dither::none);
    // The start of a name is not enough: "floyd" is refused, not completed to floyd-steinberg.
    expectRefusals("parseDither", parseDither,
                   {{"floyd",
                     "\"floyd\" is not a way of dithering (choose floyd-steinberg, "
                     "atkinson, ordered or none)"},
                    {"", "\"\" is not a way of dithering"},
                    {"bayer", "is not a way of dithering"}});
}

TEST(ImageOptions, Rotations) {
    EXPECT_EQ(parseRotation("90"), Rotation::clockwise90);
    EXPECT_EQ(parseRotation("180"), Rotation::clockwise180);
    EXPECT_EQ(parseRotation("270"), Rotation::clockwise270);
    // A negative angle turns anticlockwise and is stored as the clockwise turn that ends in the
    // same place: -90 is 360 - 90 = 270.
    EXPECT_EQ(parseRotation("-90"), Rotation::clockwise270);
    EXPECT_EQ(parseRotation("-180"), Rotation::clockwise180);
    EXPECT_EQ(parseRotation("-270"), Rotation::clockwise90);
    // Angles are not reduced modulo 360, and those that would turn nothing, 0, -0 and 360, are
    // refused instead of giving Rotation::none. A plus sign or a trailing space is refused too.
    expectRefusals("parseRotation", parseRotation,
                   {{"45", "the rotation \"45\" is not 90, 180 or 270 (degrees clockwise)"},
                    {"0", "is not 90, 180 or 270"},
                    {"-45",
                     "is not 90, 180 or 270 (degrees clockwise), or -90, -180 or -270 "
                     "(anticlockwise)"},
                    {"--90", "is not 90, 180 or 270"},
                    {"+90", "is not 90, 180 or 270"},
                    {"-0", "is not 90, 180 or 270"},
                    {"360", "is not 90, 180 or 270"},
                    {"90 ", "is not 90, 180 or 270"},
                    {"", "is not 90, 180 or 270"}});
}

}  // namespace
