// Each stage of image preparation on small pictures made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "image_support.h"
#include "prepare/light.h"
#include "prepare/pipeline.h"
#include "prepare/stages.h"

namespace {

using namespace xbmcli::image;
using imagetest::flat;
using imagetest::greySource;
using imagetest::Picture;
using imagetest::readBits;
using imagetest::readGrey;
using imagetest::Samples;
using imagetest::show;
using xbmcli::kMaxSide;

// 3 x 2, every pixel different, so that any turn or mirror shows.
const Picture kSmall{3, 2, {10, 20, 30, 40, 50, 60}};

// The top left pixel is black. When both sides are even, each 2 x 2 block has two black and two
// white pixels, which the resize test relies on for an exact half.
Picture checkerboard(uint32_t width, uint32_t height) {
    Picture p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) p.v.push_back((x + y) % 2 == 0 ? 0 : 255);
    }
    return p;
}

TEST(ImageLight, EveryByteComesBack) {
    for (uint32_t g = 0; g < 256; ++g) {
        // The resize works in light and stores bytes, so a byte that did not survive the round
        // trip would change even a flat picture.
        EXPECT_EQ(fromLinear(toLinear(static_cast<uint8_t>(g))), g) << "grey " << g;
    }
    // 128 is about half of 255 but only some 21.6 % of white's light.
    EXPECT_NEAR(toLinear(128), 0.2158, 0.0001);
    EXPECT_EQ(fromLinear(0.5), 188);  // half the light is stored as 188, not 128
    // Values outside 0 to 1 go to the nearest end. NaN compares false with everything and has no
    // defined conversion to an integer, so it needs a result of its own, 0.
    EXPECT_EQ(fromLinear(-1.0), 0);
    EXPECT_EQ(fromLinear(2.0), 255);
    EXPECT_EQ(fromLinear(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ImageGrey, CompositeOnTheBackground) {
    // One channel is grey, two are grey and alpha, three are RGB and four RGBA. Where alpha is 0
    // the pixel vanishes and the grey of the background remains: {0, 0, 0, 0} on red gives 76.
    // Where it is 255 the background has no effect: {10, 20, 30, 255} gives (2990 + 11740 + 3420)
    // / 1000 = 18.15, so 18.
    const struct {
        uint32_t channels;
        std::vector<uint8_t> pixel;
        Colour background;
        uint8_t want;
    } table[] = {
        {1, {0}, {255, 255, 255}, 0},
        {1, {200}, {0, 0, 0}, 200},
        {2, {200, 0}, {255, 255, 255}, 255},
        {2, {200, 0}, {0, 0, 0}, 0},
        {2, {200, 0}, {128, 128, 128}, 128},
        {2, {200, 255}, {0, 0, 0}, 200},
        {2, {100, 128}, {255, 255, 255}, 177},  // (100000 * 128 + 255000 * 127) / 255000 = 177.2
        {3, {255, 0, 0}, {0, 0, 0}, 76},
        {3, {0, 255, 0}, {0, 0, 0}, 149},  // 149.685, rounded down
        {3, {0, 0, 255}, {0, 0, 0}, 29},
        {4, {0, 0, 0, 0}, {255, 0, 0}, 76},
        {4, {255, 255, 255, 128}, {0, 0, 0}, 128},
        {4, {10, 20, 30, 255}, {0, 0, 0}, 18},
    };
    for (const auto& c : table) {
        Samples source(1, 1, c.channels, c.pixel);
        // The background is a Colour and is reduced to grey as well, by the same weights as the
        // pixel.
        const Picture have = readGrey(*greyRows(source, c.background));
        EXPECT_EQ(have.v.at(0), c.want) << c.channels << " channels, pixel " << int{c.pixel[0]};
    }
}

TEST(ImageGrey, ThresholdKeepsTheExactComparison) {
    // The converter makes a pixel black when (299 R + 587 G + 114 B) / 1000, laid on white by
    // its alpha, is below the level, exactly; rounding the grey down keeps that.
    const uint8_t values[] = {0, 1, 2, 64, 127, 128, 129, 200, 254, 255};
    // 0 and 256 are the ends of the range: no grey is below 0, and every grey is below 256. The
    // others fall on or next to sample values, where an error of one would show.
    for (const int level : {0, 1, 2, 100, 128, 129, 200, 255, 256}) {
        std::vector<uint8_t> samples;
        std::vector<bool> want;
        for (const uint8_t r : values) {
            for (const uint8_t g : values) {
                for (const uint8_t b : values) {
                    for (const uint8_t a :
                         {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t{255}}) {
                        samples.insert(samples.end(), {r, g, b, a});
                        // A thousand times the grey, kept as an integer so that no fraction is
                        // lost.
                        const uint64_t luma = 299u * r + 587u * g + 114u * b;
                        // The grey laid on white, times 255000: the pixel counts by its alpha and
                        // white by the rest.
                        const uint64_t over = luma * a + 1000u * 255u * (255u - a);
                        // The test "over / 255000 < level" multiplied out, with a further 255 on
                        // both sides. An opaque grey of 128 gives over = 32640000, equal to 128 *
                        // 255000, so it stays white at level 128 and turns black at 129. As the
                        // level is a whole number, a grey rounded down falls on the same side of
                        // it as the exact one.
                        want.push_back(over * 255u <
                                       static_cast<uint64_t>(level) * 255u * 255u * 1000u);
                    }
                }
            }
        }
        // 10 * 10 * 10 colours with 5 alphas make 5000 pixels, laid in a single row so that pixel
        // i starts at samples[4 * i] and answers to want[i].
        const auto n = static_cast<uint32_t>(want.size());
        Samples source(n, 1, 4, samples);
        Options options;
        options.threshold = level;
        // Goes through prepare and not thresholded alone, so that compositing, rounding and
        // comparison are checked together.
        const Picture have = readBits(*prepare(source, options));
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(have.v[i] != 0, want[i])
                << "level " << level << ", RGBA " << int{samples[4 * i]} << ","
                << int{samples[4 * i + 1]} << "," << int{samples[4 * i + 2]} << ","
                << int{samples[4 * i + 3]};
        }
    }
}

TEST(ImageResize, Sizes) {
    const struct {
        Size source;
        Geometry geometry;
        Size want;
    } table[] = {
        {{200, 100}, {50, 0, false}, {50, 25}},
        {{200, 100}, {0, 50, false}, {100, 50}},
        {{200, 100}, {50, 50, false}, {50, 25}},
        {{100, 200}, {50, 50, false}, {25, 50}},
        {{200, 100}, {400, 400, false}, {400, 200}},
        {{3, 1}, {2, 0, false}, {2, 1}},
        {{3, 2}, {2, 0, false}, {2, 1}},
        {{4, 3}, {2, 0, false}, {2, 2}},  // 1.5 rounds up
        {{1000, 1}, {10, 0, false}, {10, 1}},
        {{1, 100000}, {0, 10, false}, {1, 10}},
        {{200, 100}, {30, 20, true}, {30, 20}},
        {{7, 5}, {7, 5, false}, {7, 5}},
        // ImageMagick's forms, each as its -resize gives it (tests/image/image_peers_test.cpp
        // asks it for more where it is installed).
        {{300, 200}, {128, 64, false, true}, {128, 85}},
        {{200, 300}, {128, 64, false, true}, {128, 192}},
        {{300, 200}, {64, 128, false, true}, {192, 128}},
        {{300, 200}, {3, 3, false, true}, {5, 3}},  // 4.5 rounds up
        {{7, 5}, {3, 3, false, true}, {4, 3}},
        {{300, 200}, {101, 67, false, true}, {101, 67}},
        {{300, 200}, {50, 50, false, false, Only::either, true}, {150, 100}},
        {{7, 5}, {50, 50, false, false, Only::either, true}, {4, 3}},  // 3.5 and 2.5 round up
        {{300, 200}, {33, 33, false, false, Only::either, true}, {99, 66}},
        {{300, 200}, {50, 25, false, false, Only::either, true}, {150, 50}},
        {{7, 5}, {15, 45, false, false, Only::either, true}, {1, 2}},
        {{7, 5}, {1, 1, false, false, Only::either, true}, {1, 1}},  // never below a pixel
        {{300, 200}, {128, 64, false, false, Only::shrink}, {96, 64}},
        {{300, 200}, {400, 400, false, false, Only::shrink}, {300, 200}},
        {{300, 200}, {400, 150, false, false, Only::shrink}, {225, 150}},
        {{300, 200}, {128, 64, false, false, Only::enlarge}, {300, 200}},
        {{300, 200}, {400, 400, false, false, Only::enlarge}, {400, 267}},
        {{300, 200}, {400, 150, false, false, Only::enlarge}, {300, 200}},
        {{7, 5}, {0, 7, false, false, Only::enlarge}, {10, 7}},
        {{300, 200}, {400, 100, true, false, Only::shrink}, {300, 100}},
        {{300, 200}, {400, 100, true, false, Only::enlarge}, {400, 200}},
        {{7, 5}, {128, 64, false, true, Only::shrink}, {7, 5}},
        {{300, 200}, {500, 500, false, true, Only::enlarge}, {750, 500}},
    };
    for (const auto& c : table) {
        const Size have = fitSize(c.source, c.geometry);
        EXPECT_EQ(have, c.want) << c.source.width << " x " << c.source.height << " to "
                                << c.geometry.width << " x " << c.geometry.height
                                << (c.geometry.percent ? "%" : "") << (c.geometry.exact ? "!" : "")
                                << (c.geometry.cover ? "^" : "")
                                << (c.geometry.only == Only::shrink    ? ">"
                                    : c.geometry.only == Only::enlarge ? "<"
                                                                       : "")
                                << ": have " << have.width << " x " << have.height;
    }
    EXPECT_THROW((void)fitSize({0, 5}, {10, 0, false}), ImageError);
    EXPECT_THROW((void)fitSize({kMaxSide, 1}, {0, 2, false}), ImageError);
}

TEST(ImageResize, CheckerboardShrinksToHalfTheLight) {
    // Half the pixels black, half white: half the light, stored as 188. An average of the
    // stored values would give 128, far too dark.
    for (const uint32_t side : {32u, 16u, 8u}) {
        // Each output pixel covers a block of 2 x 2, 4 x 4 or 8 x 8 source pixels, half of them
        // black, so every pixel must be exactly 188.
        const Picture have = readGrey(*resized(greySource(checkerboard(64, 64)), {side, side}));
        EXPECT_EQ(have, flat(side, side, 188)) << "64 to " << side << ": " << show(have);
    }
    // Fractional coverage: an uneven share of black and white in each box, but the same light
    // over the whole picture.
    const Picture have = readGrey(*resized(greySource(checkerboard(60, 60)), {24, 16}));
    // The scales are 60 / 24 = 2.5 and 60 / 16 = 3.75, so single pixels may differ and only the
    // mean is fixed. It is taken over light, since a mean of the stored bytes would not be
    // preserved. The tolerance leaves room for rounding each pixel to a byte.
    double light = 0;
    for (const uint8_t g : have.v) light += toLinear(g);
    EXPECT_NEAR(light / static_cast<double>(have.v.size()), 0.5, 0.01) << show(have);
}

TEST(ImageResize, Samples) {
    // The expected bytes are the light turned back to storage: 1/4 gives 137, 3/4 gives 225 and
    // 1/3 gives 156. From 3 to 2 pixels each output covers 1.5 source pixels, one black and half
    // of the white one, hence 0.5 / 1.5 = 1/3. The rows come in pairs to check both directions.
    // The flat rows fail if the weights of a pixel do not add up to 1, most visibly next to black
    // and white.
    const struct {
        const char* name;
        Picture source;
        Size size;
        Picture want;
    } table[] = {
        // centres at -0.25, 0.25, 0.75, 1.25: the light 0, 1/4, 3/4, 1
        {"grow between black and white", {2, 1, {0, 255}}, {4, 1}, {4, 1, {0, 137, 225, 255}}},
        {"grow down", {1, 2, {0, 255}}, {1, 4}, {1, 4, {0, 137, 225, 255}}},
        // two thirds of black and one of white: the light 1/3
        {"shrink by a fraction", {3, 1, {0, 255, 0}}, {2, 1}, {2, 1, {156, 156}}},
        {"shrink down by a fraction", {1, 3, {0, 255, 0}}, {1, 2}, {1, 2, {156, 156}}},
        {"shrink across, grow down", {2, 1, {0, 255}}, {1, 2}, {1, 2, {188, 188}}},
        {"flat stays flat", flat(5, 3, 77), {3, 7}, flat(3, 7, 77)},
        {"flat near black", flat(9, 9, 1), {4, 13}, flat(4, 13, 1)},
        {"flat near white", flat(9, 9, 254), {13, 4}, flat(13, 4, 254)},
        {"to one pixel", checkerboard(2, 2), {1, 1}, {1, 1, {188}}},
    };
    for (const auto& c : table) {
        const Picture have = readGrey(*resized(greySource(c.source), c.size));
        EXPECT_EQ(have, c.want) << c.name << ": have " << show(have) << ", want " << show(c.want);
    }
}

TEST(ImageExtent, PadAndCropAroundTheCentre) {
    const uint8_t W = 255;
    // From width 3 to 4 the middles are 1 and 2, so the picture moves right by one and the new
    // pixel is on the left. From height 2 to 3 both middles are 1, so the new row is at the
    // bottom. Cropping follows the same rule: from height 2 to 1 the middles are 1 and 0, so the
    // second row is the one kept.
    const struct {
        Size size;
        Picture want;
    } table[] = {
        {{5, 4}, {5, 4, {W, W, W, W, W, W, 10, 20, 30, W, W, 40, 50, 60, W, W, W, W, W, W}}},
        // An odd difference: the middle pixels (at half the side, rounded down) meet, so the
        // extra pixel is on the left (top) when the shorter side is odd, else on the right.
        {{4, 3}, {4, 3, {W, 10, 20, 30, W, 40, 50, 60, W, W, W, W}}},
        {{6, 1}, {6, 1, {W, W, 40, 50, 60, W}}},
        {{2, 1}, {2, 1, {40, 50}}},
        {{1, 1}, {1, 1, {50}}},
        {{1, 3}, {1, 3, {20, 50, W}}},
        {{3, 2}, kSmall},
    };
    for (const auto& c : table) {
        const Picture have = readGrey(*extended(greySource(kSmall), c.size, W));
        EXPECT_EQ(have, c.want) << c.size.width << " x " << c.size.height << ": have "
                                << show(have);
    }
}

TEST(ImageOrient, TurnsAndMirrors) {
    // Flip swaps top and bottom, flop left and right, and both act on the picture after its turn.
    // A clockwise quarter turn reads the left column upward as its first row, 40 10; flip then
    // reverses the rows 40 10, 50 20, 60 30 into 60 30, 50 20, 40 10. That is also the result of
    // 270 with flop.
    const struct {
        const char* name;
        Rotation rotate;
        bool flip;
        bool flop;
        Picture want;
    } table[] = {
        {"90", Rotation::clockwise90, false, false, {2, 3, {40, 10, 50, 20, 60, 30}}},
        {"180", Rotation::clockwise180, false, false, {3, 2, {60, 50, 40, 30, 20, 10}}},
        {"270", Rotation::clockwise270, false, false, {2, 3, {30, 60, 20, 50, 10, 40}}},
        {"flip", Rotation::none, true, false, {3, 2, {40, 50, 60, 10, 20, 30}}},
        {"flop", Rotation::none, false, true, {3, 2, {30, 20, 10, 60, 50, 40}}},
        {"flip flop", Rotation::none, true, true, {3, 2, {60, 50, 40, 30, 20, 10}}},
        {"90 flip", Rotation::clockwise90, true, false, {2, 3, {60, 30, 50, 20, 40, 10}}},
        {"90 flop", Rotation::clockwise90, false, true, {2, 3, {10, 40, 20, 50, 30, 60}}},
        {"180 flip", Rotation::clockwise180, true, false, {3, 2, {30, 20, 10, 60, 50, 40}}},
        {"270 flop", Rotation::clockwise270, false, true, {2, 3, {60, 30, 50, 20, 40, 10}}},
        {"none", Rotation::none, false, false, kSmall},
    };
    for (const auto& c : table) {
        const Picture have =
            readGrey(*oriented(greySource(kSmall), c.rotate, c.flip, c.flop, 1u << 20));
        EXPECT_EQ(have, c.want) << c.name << ": have " << show(have) << ", want " << show(c.want);
    }
}

// kSmall, 3 x 2 (10 20 30 / 40 50 60), as a viewer shows it under each Orientation tag, from
// the tag's definition: where the stored first row and first column are seen.
TEST(ImageOrient, UprightTurnOfEachOrientation) {
    const struct {
        uint32_t orientation;
        Picture want;
    } table[] = {
        {0, kSmall},
        {1, kSmall},
        {2, {3, 2, {30, 20, 10, 60, 50, 40}}},  // row 0 at the top, column 0 on the right
        {3, {3, 2, {60, 50, 40, 30, 20, 10}}},  // row 0 at the bottom, column 0 on the right
        {4, {3, 2, {40, 50, 60, 10, 20, 30}}},  // row 0 at the bottom, column 0 on the left
        {5, {2, 3, {10, 40, 20, 50, 30, 60}}},  // row 0 on the left, column 0 at the top
        {6, {2, 3, {40, 10, 50, 20, 60, 30}}},  // row 0 on the right, column 0 at the top
        {7, {2, 3, {60, 30, 50, 20, 40, 10}}},  // row 0 on the right, column 0 at the bottom
        {8, {2, 3, {30, 60, 20, 50, 10, 40}}},  // row 0 on the left, column 0 at the bottom
        {9, kSmall},
        {65535, kSmall},
    };
    for (const auto& c : table) {
        const Picture have = readGrey(*turned(greySource(kSmall), uprightTurn(c.orientation),
                                              kTurningWords, 1u << 20, nullptr));
        EXPECT_EQ(have, c.want) << c.orientation << ": have " << show(have);
    }
}

// One turn made of two, as the pipeline makes the turn upright and the asked one where nothing
// comes between them, is the two made one after the other.
TEST(ImageOrient, TwoTurnsMadeOne) {
    std::vector<Turn> all;
    for (const bool t : {false, true}) {
        for (const bool x : {false, true}) {
            for (const bool y : {false, true}) all.push_back(Turn{t, x, y});
        }
    }
    for (const Turn& first : all) {
        for (const Turn& second : all) {
            const Picture twice = readGrey(
                *turned(turned(greySource(kSmall), first, kTurningWords, 1u << 20, nullptr), second,
                        kTurningWords, 1u << 20, nullptr));
            const Picture once = readGrey(
                *turned(greySource(kSmall), then(first, second), kTurningWords, 1u << 20, nullptr));
            EXPECT_EQ(once, twice) << first.transpose << first.mirrorX << first.mirrorY << " then "
                                   << second.transpose << second.mirrorX << second.mirrorY;
        }
    }
}

// Says a size, never gives a row: the limit must refuse before any is read.
class Huge final : public GreyRows {
public:
    // Only stores the sides, so an image of the largest size can be claimed without any memory
    // behind it.
    Huge(uint32_t w, uint32_t h) : w_(w), h_(h) {}
    uint32_t width() const override { return w_; }
    uint32_t height() const override { return h_; }
    // Reports a failure instead of throwing, so a row read too early is not mistaken for the
    // refusal the test waits for.
    void read(uint8_t*) override { ADD_FAILURE() << "a row was read"; }

private:
    uint32_t w_;
    uint32_t h_;
};

TEST(ImageOrient, GatherLimit) {
    // A gathered pixel takes one byte. 1025 x 1024 is 1049600 bytes, 1024 over the limit, and both
    // print as about 1 MiB. 100 x 100 is 10000 bytes, or 0.0095 MiB, printed as 0.01, while the
    // limit of 5000 bytes prints as 0.00.
    const struct {
        uint32_t width;
        uint32_t height;
        uint64_t limit;
        std::string words;
    } table[] = {
        {1025, 1024, uint64_t{1} << 20,
         "turning or flipping an image of 1025 x 1024 pixels holds 1.00 MiB, more than the limit "
         "of 1 MiB"},
        {kMaxSide, kMaxSide, kDefaultGatherLimit, "more than the limit of 256 MiB"},
        {100, 100, 5000, "holds 0.01 MiB, more than the limit of 0.00 MiB"},
    };
    for (const auto& c : table) {
        // The result is dropped without reading a row, so the refusal has to come from oriented
        // itself and not from the first read.
        try {
            (void)oriented(std::make_unique<Huge>(c.width, c.height), Rotation::clockwise90, false,
                           false, c.limit);
            ADD_FAILURE() << c.width << " x " << c.height << ": have no refusal";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos)
                << c.width << " x " << c.height << ": have \"" << e.what() << "\"";
        }
    }
    // At the limit itself the image is gathered.
    const Picture have =
        readGrey(*oriented(greySource(flat(1024, 1024, 9)), Rotation::none, true, false, 1u << 20));
    // 1024 x 1024 is exactly 1048576 bytes, so the limit is the largest size still allowed. A flat
    // picture looks the same when flipped.
    EXPECT_EQ(have, flat(1024, 1024, 9));
}

TEST(ImageBits, ThresholdAndInvert) {
    const Picture ramp{10, 1, {0, 1, 99, 100, 101, 127, 128, 200, 254, 255}};
    // A pixel is black, 1, when its grey is strictly below the level: 101 takes 100 but leaves 101
    // white. Level 0 makes nothing black and 256 everything, so both are valid although 256 is no
    // grey.
    const struct {
        int level;
        Picture want;
    } table[] = {
        {0, {10, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {1, {10, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {101, {10, 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}}},
        {128, {10, 1, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0}}},
        {255, {10, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}}},
        {256, {10, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}},
    };
    for (const auto& c : table) {
        const Picture have = readBits(*thresholded(greySource(ramp), c.level));
        EXPECT_EQ(have, c.want) << "level " << c.level << ": have " << show(have);
        Picture flipped = c.want;
        // The bits are 0 or 1, so 1 - b swaps black and white.
        for (uint8_t& b : flipped.v) b = static_cast<uint8_t>(1 - b);
        const Picture swapped = readBits(*inverted(thresholded(greySource(ramp), c.level)));
        EXPECT_EQ(swapped, flipped) << "inverted, level " << c.level << ": have " << show(swapped);
    }
    // One step outside either end of 0 to 256 is refused when the stage is made, before any row is
    // read.
    EXPECT_THROW((void)thresholded(greySource(ramp), 257), OptionError);
    EXPECT_THROW((void)thresholded(greySource(ramp), -1), OptionError);
}

TEST(ImageBits, DitherGivesTheLight) {
    // The share of white pixels is the light of the grey: 128 emits 21.6 % of white's light.
    const struct {
        Dither dither;
        // The largest allowed gap between the share of white pixels and the light. The ordered
        // pattern has 64 cells, so its share moves in steps of 1/64; for Floyd-Steinberg 0.005 is
        // about 50 of the 101 * 99 = 9999 pixels.
        double tolerance;
    } ways[] = {{Dither::floydSteinberg, 0.005}, {Dither::ordered, 1.0 / 64}};
    for (const auto& w : ways) {
        for (const uint8_t grey : std::vector<uint8_t>{0, 10, 64, 128, 192, 240, 255}) {
            const Picture have = readBits(*dithered(greySource(flat(101, 99, grey)), w.dither));
            EXPECT_NEAR(imagetest::whiteShare(have), toLinear(grey), w.tolerance)
                << "dither " << static_cast<int>(w.dither) << ", grey " << int{grey};
        }
    }
}

TEST(ImageBits, AtkinsonPullsTowardBlackAndWhite) {
    // Passing on three quarters of the error, Atkinson's kernel gives the light around the
    // middle and drives dark greys to black and light ones to white, never the other way.
    double before = 0;
    for (uint32_t g = 0; g <= 256; g += 8) {
        // The loop's last step is 256, cut to 255 so that pure white is tested too.
        const auto grey = static_cast<uint8_t>(std::min(g, 255u));
        const Picture have = readBits(*dithered(greySource(flat(101, 99, grey)), Dither::atkinson));
        const double share = imagetest::whiteShare(have);
        const double light = toLinear(grey);
        // The share of white may not fall as the grey rises; before holds the share of the
        // previous grey.
        EXPECT_GE(share, before) << "grey " << g;
        // One-sided on purpose: a dark grey may come out much darker than its light, but hardly
        // any lighter. The branch for light greys mirrors it.
        if (light < 0.45) {
            EXPECT_LE(share, light + 0.005) << "grey " << g;
        }
        if (light > 0.55) {
            EXPECT_GE(share, light - 0.005) << "grey " << g;
        }
        // Of the greys in the loop only 184 and 192, with light of about 0.48 and 0.53, fall in
        // this band, where the share has to be close from both sides.
        if (light > 0.45 && light < 0.55) {
            EXPECT_NEAR(share, light, 0.02) << "grey " << g;
        }
        // Pure black and pure white carry no error to pass on, so they must come out exact: 0 /
        // 255 is 0 and 255 / 255 is 1.
        if (grey == 0 || grey == 255) {
            EXPECT_EQ(share, grey / 255.0) << "grey " << g;
        }
        before = share;
    }
}

TEST(ImageBits, OrderedIsTheBayerPattern) {
    // At each of the 64 levels of light one more cell of the 8 x 8 matrix turns white.
    const Picture mid = readBits(*dithered(greySource(flat(16, 16, 188)), Dither::ordered));
    // The picture is two tiles wide and two high, so the repeat is seen in both directions.
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(mid.at(x, y), mid.at(x % 8, y % 8))
                << "repeats every 8, at " << x << "," << y;
        }
    }
    // 188 has a light of about 0.503, which makes 32 of the 64 cells white. Shares counted in
    // 64ths are exact in a double, so no tolerance is needed.
    EXPECT_EQ(imagetest::whiteShare(mid), 0.5);
    // The first cells to turn white, as light grows: 0, 32, 8, 40 of the classic matrix.
    const uint8_t order[][2] = {{0, 0}, {4, 4}, {4, 0}, {0, 4}};
    // The light of 28 is about 0.0116, or 0.74 of a 64th, and turns one cell white; that of 68 is
    // about 3.7 of them and turns four.
    const Picture dim = readBits(*dithered(greySource(flat(8, 8, 28)), Dither::ordered));
    EXPECT_EQ(imagetest::whiteShare(dim), 1.0 / 64) << show(dim);
    // In bits 0 is white.
    EXPECT_EQ(dim.at(order[0][0], order[0][1]), 0);
    const Picture brighter = readBits(*dithered(greySource(flat(8, 8, 68)), Dither::ordered));
    EXPECT_EQ(imagetest::whiteShare(brighter), 4.0 / 64) << show(brighter);
    // With exactly four white cells counted, finding these four white proves that there are no
    // others. Their order among themselves is not checked, apart from the first, seen in the dim
    // picture.
    for (const auto& at : order) EXPECT_EQ(brighter.at(at[0], at[1]), 0) << show(brighter);
}

TEST(ImagePipeline, StagesInOrder) {
    // A transparent pixel and an opaque black one, on white: 255 0; grown to 4 x 2:
    // 255 225 137 0 in both rows; padded to 6 x 2 with white; black below 100: 0 0 0 0 1 0;
    // turned clockwise to 2 x 6, the fifth row black; then white and black swapped.
    Samples source(2, 1, 4, {0, 0, 0, 0, 0, 0, 0, 255});
    // The order in which the options are set has no effect; prepare decides the order of the
    // stages.
    Options options;
    // Only the width is given, so 2 x 1 grows to 4 x 2.
    options.resize = Geometry{4, 0, false};
    options.extent = Size{6, 2};
    options.threshold = 100;
    options.rotate = Rotation::clockwise90;
    options.invert = true;
    const Picture have = readBits(*prepare(source, options));
    // The white padding ends as black, 1, because the swap comes after it. A swap before the
    // padding would leave those first and last rows white.
    EXPECT_EQ(have, (Picture{2, 6, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1}})) << show(have);

    Samples second(3, 2, 1, kSmall.v);
    Options more;
    // 35 lies between the rows of kSmall: 10, 20 and 30 turn black, while 40, 50, 60 and the white
    // padding stay white.
    more.threshold = 35;
    more.extent = Size{4, 2};
    // Shows that padding comes before the mirror. From width 3 to 4 the new pixel goes on the left
    // and the flop carries it to the right; mirrored first, the top row would have ended as 0 1 1
    // 1.
    more.flop = true;
    // padded: 255 10 20 30 / 255 40 50 60, flopped: 30 20 10 255 / 60 50 40 255
    const Picture bits = readBits(*prepare(second, more));
    EXPECT_EQ(bits, (Picture{4, 2, {1, 1, 1, 0, 0, 0, 0, 0}})) << show(bits);
}

// --- tone -------------------------------------------------------------------------------------

Picture ramp() {
    Picture p{256, 1, {}};
    for (uint32_t v = 0; v < 256; ++v) p.v.push_back(static_cast<uint8_t>(v));
    return p;
}

TEST(ImageTone, EachOptionOnTheStoredLevels) {
    const struct {
        const char* what;
        Tone tone;
        std::vector<std::pair<uint8_t, uint8_t>> levels;  // in, out
    } table[] = {
        {"nothing", {}, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},
        // 255 * (64 / 255) ^ (1 / 2) = 127.75, rounded down as ImageMagick's is
        {"gamma 2", {false, 2.0, 0, 0}, {{0, 0}, {64, 127}, {128, 180}, {255, 255}}},
        {"gamma 0.5", {false, 0.5, 0, 0}, {{0, 0}, {128, 64}, {255, 255}}},
        {"brightness 20", {false, 1.0, 20, 0}, {{0, 51}, {100, 151}, {204, 255}, {255, 255}}},
        {"brightness -100", {false, 1.0, -100, 0}, {{0, 0}, {255, 0}}},
        // slope tan(45 degrees * 1.4) = 1.963 about 127.5
        {"contrast 40", {false, 1.0, 0, 40}, {{0, 0}, {64, 2}, {128, 128}, {192, 254}, {255, 255}}},
        {"contrast -100", {false, 1.0, 0, -100}, {{0, 127}, {255, 127}}},
        {"gamma 2, brightness 10", {false, 2.0, 10, 0}, {{0, 25}, {64, 152}, {255, 255}}},
    };
    for (const auto& c : table) {
        const Picture have = readGrey(*toned(greySource(ramp()), c.tone, 1u << 20, nullptr));
        for (const auto& [in, out] : c.levels) {
            EXPECT_EQ(int{have.v[in]}, int{out}) << c.what << ", level " << int{in};
        }
    }
}

TEST(ImageTone, NormalizeStretchesAllButTheOutermostHalfPercent) {
    // 1000 pixels: 4 at 0 and 4 at 255 (under 0.5 % each), the rest from 50 to 150.
    Picture p{1000, 1, {}};
    for (uint32_t i = 0; i < 1000; ++i) {
        p.v.push_back(i < 4 ? 0 : i >= 996 ? 255 : static_cast<uint8_t>(50 + (i - 4) % 101));
    }
    Tone tone;
    tone.normalize = true;
    const Picture have = readGrey(*toned(greySource(p), tone, 1u << 20, nullptr));
    const struct {
        uint32_t at;  // a pixel of the level
        uint8_t want;
    } table[] = {{0, 0}, {999, 255}, {4, 0}, {4 + 100, 255}, {4 + 50, 128}, {4 + 25, 64}};
    for (const auto& c : table) {
        EXPECT_EQ(int{have.v[c.at]}, int{c.want}) << "level " << int{p.v[c.at]};
    }
    // A picture of one level has nothing to stretch.
    const Picture grey = readGrey(*toned(greySource(flat(9, 9, 77)), tone, 1u << 20, nullptr));
    EXPECT_EQ(grey, flat(9, 9, 77));
}

TEST(ImageTone, OtsusLevelSplitsTheHistogram) {
    const auto histogram = [](std::vector<std::pair<uint8_t, uint64_t>> counts) {
        std::array<uint64_t, 256> h{};
        for (const auto& [level, count] : counts) h[level] += count;
        return h;
    };
    const struct {
        const char* what;
        std::array<uint64_t, 256> h;
        int want;
    } table[] = {
        {"two levels: the middle of the empty stretch", histogram({{20, 10}, {220, 90}}), 121},
        {"one level keeps the default", histogram({{90, 50}}), 128},
        {"ink at 40 to 60 on paper at 200 to 210",
         histogram({{40, 5}, {50, 10}, {60, 5}, {200, 400}, {210, 380}}), 131},
        {"three even peaks, split as well either way: the middle of every level that does",
         histogram({{0, 100}, {100, 100}, {200, 100}}), 101},
    };
    for (const auto& c : table) EXPECT_EQ(otsuLevel(c.h), c.want) << c.what;
}

// A scan of text: dark strokes on grey paper, lit unevenly, with noise. A fixed threshold of
// 128 makes the dim paper black; Otsu's level keeps the paper white and the strokes black.
TEST(ImageTone, AutoThresholdOfAScanAndOfAPhoto) {
    Picture scan{120, 40, {}};
    uint32_t state = 7;
    for (uint32_t y = 0; y < scan.height; ++y) {
        for (uint32_t x = 0; x < scan.width; ++x) {
            state = state * 1103515245u + 12345u;
            const bool stroke = (x % 12 < 2 && y % 20 > 3 && y % 20 < 17) || (y % 20 == 10);
            const uint32_t paper = 150 - x / 4;  // 150 at the left, 121 at the right
            const uint32_t v = (stroke ? 30 : paper) + (state >> 28);
            scan.v.push_back(static_cast<uint8_t>(v));
        }
    }
    Picture photo{100, 100, {}};  // a lit disc on a dark, graded ground
    for (uint32_t y = 0; y < 100; ++y) {
        for (uint32_t x = 0; x < 100; ++x) {
            const int dx = static_cast<int>(x) - 40;
            const int dy = static_cast<int>(y) - 50;
            photo.v.push_back(
                static_cast<uint8_t>(dx * dx + dy * dy < 30 * 30 ? 140 + y / 2 : 20 + x / 2));
        }
    }
    const struct {
        const char* what;
        const Picture& picture;
        // Which pixels must come out black: the strokes, the ground.
        bool (*black)(uint32_t x, uint32_t y);
    } table[] = {
        {"scan", scan,
         [](uint32_t x, uint32_t y) {
             return (x % 12 < 2 && y % 20 > 3 && y % 20 < 17) || (y % 20 == 10);
         }},
        {"photo", photo,
         [](uint32_t x, uint32_t y) {
             const int dx = static_cast<int>(x) - 40;
             const int dy = static_cast<int>(y) - 50;
             return dx * dx + dy * dy >= 30 * 30;
         }},
    };
    for (const auto& c : table) {
        const Picture bits =
            readBits(*thresholdedAtOtsusLevel(greySource(c.picture), Tone{}, 1u << 20, nullptr));
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < c.picture.height; ++y) {
            for (uint32_t x = 0; x < c.picture.width; ++x) {
                wrong += (bits.at(x, y) != 0) != c.black(x, y) ? 1u : 0u;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.what;
    }
    // At the fixed level the scan's dim paper turns black.
    const Picture fixed = readBits(*thresholded(greySource(scan), 128));
    uint32_t blackPaper = 0;
    for (uint32_t y = 0; y < scan.height; ++y) {
        for (uint32_t x = 0; x < scan.width; ++x) {
            blackPaper += fixed.at(x, y) != 0 && !table[0].black(x, y) ? 1u : 0u;
        }
    }
    EXPECT_GT(blackPaper, 200u) << "the scan is no test of the automatic level";
}

TEST(ImageTone, OnlyTheHistogramGathers) {
    // Gamma, brightness and contrast stream; normalize and the automatic level gather, and are
    // refused past the limit in words.
    Tone curve{false, 2.0, 10, 10};
    EXPECT_NO_THROW((void)readGrey(*toned(greySource(flat(64, 64, 9)), curve, 1, nullptr)));
    Tone normalize;
    normalize.normalize = true;
    try {
        (void)toned(greySource(flat(64, 64, 9)), normalize, 4095, nullptr);
        ADD_FAILURE() << "a gather past the limit was not refused";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("the histogram of an image of 64 x 64 pixels"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW((void)thresholdedAtOtsusLevel(greySource(flat(64, 64, 9)), Tone{}, 4095, nullptr),
                 ImageError);
    EXPECT_NO_THROW((void)readGrey(*toned(greySource(flat(64, 64, 9)), normalize, 4096, nullptr)));
}

}  // namespace
