// Turns, mirrors, extents and inversion next to ImageMagick's convert, run as a black box on
// PGM files; skipped where convert is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "image_support.h"
#include "prepare/stages.h"

namespace {

using namespace xbmcli::image;
using imagetest::greySource;
using imagetest::Picture;
using imagetest::readBits;
using imagetest::readGrey;
using imagetest::show;

#ifndef _WIN32
// Looks for the name in the output instead of trusting that the command ran: popen starts a shell,
// so it can succeed even when there is no convert, and another program may bear the same name.
bool haveImageMagick() {
    FILE* p = popen("convert -version 2>/dev/null", "r");
    if (p == nullptr) return false;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    // The exit status is ignored, since the text decides; the call is still needed to close the
    // pipe and reap the child.
    pclose(p);
    return out.find("ImageMagick") != std::string::npos;
}

// The process id and the test's name keep tests that run at the same time from overwriting each
// other's files. It must be called while a test runs, because current_test_info() is null outside
// one.
std::string tempPath(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return (std::filesystem::temp_directory_path() /
            ("xbm-image-" + std::to_string(getpid()) + "-" + test->name() + "-" + name))
        .string();
}

// The header ends in exactly one newline and the samples follow as raw bytes, row by row. Binary
// mode keeps a sample of value 10 from being translated as a line end.
void writePgm(const std::string& path, const Picture& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << p.width << " " << p.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.v.data()), static_cast<std::streamsize>(p.v.size()));
}

// Raw PGM of 8-bit samples, with code of the test's own.
Picture readPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    // Reads the next number of the header. It loops because several comment lines may stand before
    // a number. A failed read gives 0 and leaves the stream failed, which is tested once after the
    // header.
    const auto field = [&in] {
        for (;;) {
            in >> std::ws;
            if (in.peek() != '#') break;
            std::string comment;
            std::getline(in, comment);
        }
        uint32_t v = 0;
        in >> v;
        return v;
    };
    Picture p;
    p.width = field();
    p.height = field();
    const uint32_t maxval = field();
    // Takes exactly one byte after the maximum. Skipping all white space here would also swallow
    // leading samples whose values are those of spaces or newlines, such as 10.
    in.get();
    // A file that is missing, or has another format or depth, gives an empty Picture, which then
    // differs from the picture under test.
    if (magic != "P5" || maxval != 255 || !in) return Picture{};
    // Widened first, so that the product is not computed in 32 bits.
    p.v.resize(size_t{p.width} * p.height);
    in.read(reinterpret_cast<char*>(p.v.data()), static_cast<std::streamsize>(p.v.size()));
    if (!in) return Picture{};
    return p;
}

// What convert makes of the picture with these arguments.
Picture convert(const Picture& picture, const std::string& args) {
    const std::string in = tempPath("in.pgm");
    const std::string out = tempPath("out.pgm");
    writePgm(in, picture);
    // The quotes hold a path with spaces together, while args stays bare so that the shell splits
    // it into options. The depth of 8 gives the maximum of 255 that readPgm requires.
    const std::string command = "convert '" + in + "' " + args + " -depth 8 '" + out + "'";
    const int status = std::system(command.c_str());
    // Not fatal, so a failed run still goes on to remove both files.
    EXPECT_EQ(status, 0) << command;
    Picture result = readPgm(out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return result;
}

// Every pixel different.
Picture sample(uint32_t width = 7, uint32_t height = 5) {
    Picture p{width, height, {}};
    // The default 35 pixels run from 3 to 7 * 34 + 3 = 241. Larger pictures wrap at 256, yet stay
    // free of repeats up to 256 pixels because 7 and 256 share no factor.
    for (uint32_t i = 0; i < width * height; ++i) p.v.push_back(static_cast<uint8_t>(7 * i + 3));
    return p;
}
#endif

#ifdef _WIN32
#define SKIP_WITHOUT_IMAGEMAGICK() GTEST_SKIP() << "ImageMagick is not run on Windows"
#else
// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself.
#define SKIP_WITHOUT_IMAGEMAGICK() \
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed"
#endif

TEST(ImagePeers, OrientationAgreesWithImageMagick) {
    SKIP_WITHOUT_IMAGEMAGICK();
#ifndef _WIN32
    // convert applies its operators from left to right, so "-rotate 90 -flip" turns first and
    // mirrors the turned picture. The rows with both therefore also check the order inside
    // oriented, as mirroring first would give another picture.
    const struct {
        const char* args;
        Rotation rotate;
        bool flip;
        bool flop;
    } table[] = {
        {"-rotate 90", Rotation::clockwise90, false, false},
        {"-rotate 180", Rotation::clockwise180, false, false},
        {"-rotate 270", Rotation::clockwise270, false, false},
        {"-flip", Rotation::none, true, false},
        {"-flop", Rotation::none, false, true},
        {"-rotate 90 -flip", Rotation::clockwise90, true, false},
        {"-rotate 270 -flop", Rotation::clockwise270, false, true},
        {"-rotate 90 -flip -flop", Rotation::clockwise90, true, true},
    };
    const Picture source = sample();
    for (const auto& c : table) {
        const Picture have =
            readGrey(*oriented(greySource(source), c.rotate, c.flip, c.flop, 1u << 20));
        const Picture want = convert(source, c.args);
        EXPECT_EQ(have, want) << c.args << ": have " << show(have) << ", convert " << show(want);
    }
#endif
}

TEST(ImagePeers, ExtentAgreesWithImageMagick) {
    SKIP_WITHOUT_IMAGEMAGICK();
#ifndef _WIN32
    // The sizes pad, crop or keep each side on its own: 12 x 1 pads across and crops down, 2 x 10
    // does the reverse. Odd differences, such as 7 to 8, show on which side the extra pixel falls.
    const Size sizes[] = {{10, 8}, {8, 6}, {9, 5}, {7, 4},  {4, 2},  {3, 3},
                          {5, 9},  {1, 1}, {6, 6}, {12, 1}, {2, 10}, {7, 5}};
    const Picture source = sample();
    for (const Size s : sizes) {
        const std::string geometry = std::to_string(s.width) + "x" + std::to_string(s.height);
        const Picture have = readGrey(*extended(greySource(source), s, 255));
        const Picture want =
            convert(source, "-gravity center -background white -extent " + geometry);
        EXPECT_EQ(have, want) << geometry << ": have " << show(have) << ", convert " << show(want);
    }
#endif
}

// The sizes of every geometry form, as text parsed by the program's own parser, against
// what convert -resize makes of a blank picture of each source size.
TEST(ImagePeers, ResizeSizesAgreeWithImageMagick) {
    SKIP_WITHOUT_IMAGEMAGICK();
#ifndef _WIN32
    const Size sources[] = {{300, 200}, {200, 300}, {7, 5}, {5, 7}, {128, 64}, {200, 9}, {33, 17}};
    const char* geometries[] = {
        "128x64",  "128x64!",  "128x64^", "64x128^",   "3x3^",      "128^",     "x50^",      "50%",
        "33%",     "13%",      "50%x25%", "150%",      "15%x45%",   "128x64>",  "400x150>",  "10>",
        "128x64<", "400x400<", "x7<",     "400x100!>", "400x100!<", "128x64^>", "500x500^<", "x64"};
    for (const Size source : sources) {
        const std::string size = std::to_string(source.width) + "x" + std::to_string(source.height);
        for (const char* geometry : geometries) {
            const Geometry g = parseGeometry(geometry);
            // Where a percentage leaves less than half a pixel, convert refuses a picture of
            // nothing; the program keeps one pixel (the fixed table holds that case).
            if (g.percent && (2 * uint64_t{source.width} * g.width < 100 ||
                              2 * uint64_t{source.height} * g.height < 100)) {
                continue;
            }
            // One side to cover, given as W^ of a source W wide, convert leaves as it is;
            // the program covers W x W, as it does for every other source.
            if (g.cover && std::string(geometry).find('x') == std::string::npos &&
                source.width == g.width) {
                continue;
            }
            const Size have = fitSize(source, g);
            const std::string command = "convert -size " + size + " xc:white -resize '" + geometry +
                                        "' -format %wx%h info: 2>&1";
            FILE* p = popen(command.c_str(), "r");
            ASSERT_NE(p, nullptr) << command;
            std::string want;
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p) != nullptr) want += buffer;
            pclose(p);
            EXPECT_EQ(std::to_string(have.width) + "x" + std::to_string(have.height), want)
                << size << " -resize '" << geometry << "'";
        }
    }
#endif
}

// Every stored level through the tone stage, next to convert's -gamma and
// -brightness-contrast of a ramp of all 256 levels. (Where a level's exact value falls on a
// step, ImageMagick's own arithmetic may come out one below: -brightness-contrast 35x-20 does
// at level 7, 117 exactly, which it makes 116. Such settings are left out.)
TEST(ImagePeers, ToneAgreesWithImageMagickAtEveryLevel) {
    SKIP_WITHOUT_IMAGEMAGICK();
#ifndef _WIN32
    const struct {
        const char* args;
        Tone tone;
    } table[] = {
        {"-gamma 2.2", {false, 2.2, 0, 0}},
        {"-gamma 0.5", {false, 0.5, 0, 0}},
        {"-gamma 1.8", {false, 1.8, 0, 0}},
        {"-brightness-contrast 20x0", {false, 1.0, 20, 0}},
        {"-brightness-contrast -30x0", {false, 1.0, -30, 0}},
        {"-brightness-contrast 0x40", {false, 1.0, 0, 40}},
        {"-brightness-contrast 0x-40", {false, 1.0, 0, -40}},
        {"-brightness-contrast 20x30", {false, 1.0, 20, 30}},
        {"-brightness-contrast -50x60", {false, 1.0, -50, 60}},
        {"-brightness-contrast -10x90", {false, 1.0, -10, 90}},
        {"-brightness-contrast 100x0", {false, 1.0, 100, 0}},
        {"-brightness-contrast 0x-100", {false, 1.0, 0, -100}},
    };
    Picture ramp{256, 1, {}};
    for (uint32_t v = 0; v < 256; ++v) ramp.v.push_back(static_cast<uint8_t>(v));
    for (const auto& c : table) {
        const Picture have = readGrey(*toned(greySource(ramp), c.tone, 1u << 20, nullptr));
        const Picture want = convert(ramp, c.args);
        EXPECT_EQ(have, want) << c.args << ": have " << show(have) << ", convert " << show(want);
    }
#endif
}

TEST(ImagePeers, InvertAgreesWithNegate) {
    SKIP_WITHOUT_IMAGEMAGICK();
#ifndef _WIN32
    Picture source{13, 5, {}};
    // Only 0 and 255 occur, so the threshold of 128 loses nothing and both paths start from the
    // same two-level picture.
    for (uint32_t i = 0; i < 65; ++i) source.v.push_back((i * 7 + i / 3) % 5 < 2 ? 0 : 255);
    const Picture have = readBits(*inverted(thresholded(greySource(source), 128)));
    const Picture negated = convert(source, "-negate");
    // Fatal, because a failed run of convert gives an empty picture and there would be nothing to
    // build the expected bits from.
    ASSERT_EQ(negated.v.size(), source.v.size()) << show(negated);
    Picture want{13, 5, {}};
    // In bits 1 is black, so a white source pixel, negated to 0, must come out as 1.
    for (const uint8_t g : negated.v) want.v.push_back(g < 128 ? 1 : 0);
    EXPECT_EQ(have, want) << "have " << show(have) << ", convert " << show(want);
#endif
}

}  // namespace
