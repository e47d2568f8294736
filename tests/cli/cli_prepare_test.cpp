// Image preparation end to end: each option's refusals in words, each operation on small
// asymmetric pictures of several formats next to ImageMagick (run as a black box) or, where
// it resamples or dithers otherwise, next to the image library's own stages; the sizes
// --resize fits; what a turn claims of the memory budget; batches prepared alike whatever -j;
// and files converted without these options exactly as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "image/image_support.h"
#include "prepare/pipeline.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using xbmtest::Pixels;
using xbmtest::runXbm;

// An absolute path, so the tests use this one program whatever PATH holds; haveMagick checks that
// it is there and runs before a test relies on it.
const char* const kMagick = "/usr/bin/convert";

// A grey picture, a byte a pixel, with no symmetry a turn or a mirror would hide.
struct Grey {
    uint32_t width = 0;
    uint32_t height = 0;
    // Rows from the top down without padding, width * height bytes in all; the writers and the
    // comparisons index it that way.
    std::vector<uint8_t> v;
};

// The levels come from a linear congruential generator whose unsigned arithmetic wraps at 32 bits,
// so the same size and seed give the same picture on every platform and in every run.
Grey asymmetric(uint32_t width, uint32_t height, uint32_t seed) {
    Grey g{width, height, {}};
    uint32_t state = seed * 2654435761u + 1u;
    for (uint32_t i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        // Bits 23 to 30 of the state become the level: the low bits of such a generator repeat
        // after short periods and would draw patterns into the picture.
        g.v.push_back(static_cast<uint8_t>(state >> 23));
    }
    return g;
}

// Binary PGM: a text header, exactly one whitespace byte after the maxval, then the samples as raw
// bytes. readPgm counts on the same layout.
std::string pgmBytes(const Grey& g) {
    std::string bytes =
        "P5\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n";
    bytes.append(g.v.begin(), g.v.end());
    return bytes;
}

// Accepts only a plain P5 header with maxval 255 and exactly the right number of samples. Anything
// else marks the test as failed and gives an empty 0 x 0 picture, which the caller's own size
// check then meets.
Grey readPgm(const std::string& path) {
    const std::string bytes = xbmtest::readFile(path);
    Grey g;
    unsigned maxval = 0;
    int used = 0;
    // %n stores how many characters were read but does not count as a conversion, hence 3 and not
    // 4. For "P5 6 3 255" used is 10, so a 6 x 3 picture must have 10 + 1 + 18 = 29 bytes.
    if (std::sscanf(bytes.c_str(), "P5 %u %u %u%n", &g.width, &g.height, &maxval, &used) != 3 ||
        maxval != 255 ||
        bytes.size() != static_cast<size_t>(used) + 1 + size_t{g.width} * g.height) {
        ADD_FAILURE() << path << " is not the PGM expected";
        return Grey{};
    }
    // The one byte skipped is the whitespace that ends the header; a sample may itself look like
    // whitespace, so no more than one may be skipped.
    g.v.assign(bytes.begin() + used + 1, bytes.end());
    return g;
}

// Under Wine a test starts Windows programs only.
bool haveMagick() {
#ifdef _WIN32
    return false;
#else
    // The existence check comes first so that a missing program is never started; a file that is
    // there but cannot run counts as absent too.
    return fs::exists(kMagick) && xbmtest::runProgram({kMagick, "-version"}).status == 0;
#endif
}

// Makes the file the last argument names, which is not there before.
void magick(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kMagick};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::remove(xbmtest::fsPath(args.back()));
    const auto run = xbmtest::runProgram(argv);
    ASSERT_EQ(run.status, 0) << "convert failed: " << run.err;
}

// Turns an argument list into one line for failure messages; it is never run as a command.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// The converter's PBM output of a file, with these options: what this run wrote, which is not
// there before, or no picture when the run failed.
Pixels prepared(const std::vector<std::string>& options, const std::string& in,
                const std::string& out) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    fs::remove(xbmtest::fsPath(out));
    const auto run = runXbm(args);
    EXPECT_EQ(run.status, 0) << "xbm " << joined(args) << ": " << run.err;
    if (run.status != 0) return Pixels{};
    return xbmtest::readPbm(out);
}

// One picture in the formats the converter reads, each holding the same pixels: grey ones
// made by ImageMagick from the test's own PGM (RGB with three equal samples, whose grey
// level is the sample), and, for a picture of black and white only, the test's own XBM.
struct Source {
    // Serves as the file's extension and as the label in failure messages; the batch test also
    // uses it as the file's stem.
    std::string format;
    std::string path;
};

// Writes source.pgm into the scratch directory first and derives the other files from it, so
// callers may use that PGM as ImageMagick's input afterwards. With bilevel set, the picture must
// hold only 0 and 255, or the XBM would not show the same pixels as the rest.
std::vector<Source> sources(const xbmtest::ScratchDir& dir, const Grey& g, bool bilevel) {
    const std::string pgm = dir.write("source.pgm", pgmBytes(g));
    std::vector<Source> out = {{"pgm", pgm}};
    // Puts the input in front of the operators and the output behind them, the order convert works
    // in. The arguments are taken by value because they are changed here, and the extension of the
    // output tells ImageMagick which format to write.
    const auto made = [&](const char* format, std::vector<std::string> args) {
        const std::string path = dir.path() + "/source." + format;
        args.insert(args.begin(), pgm);
        args.push_back(path);
        magick(args);
        out.push_back({format, path});
    };
    made("png", {});
    // TrueColor asks for three samples a pixel, so that the colour path is exercised and not a
    // grey or palette form of the same picture.
    made("ppm", {"-type", "TrueColor"});
    made("bmp", {"-type", "TrueColor"});
#if XBM_READ_GIF
    made("gif", {"+dither"});  // a palette of the levels themselves
#endif
#if XBM_READ_TIFF
    made("tif", {});
#endif
    if (bilevel) {
        Pixels p{static_cast<int32_t>(g.width), static_cast<int32_t>(g.height), {}};
        // Black is 1 in Pixels. The limit of 128 is the one the callers use when they force a
        // picture to 0 and 255.
        for (const uint8_t v : g.v) p.black.push_back(v < 128 ? 1 : 0);
        out.push_back({"xbm", dir.write("source.xbm", xbmtest::xbmText(p, "source"))});
    }
    return out;
}

// --- the command line -----------------------------------------------------------------------

TEST(Prepare, EachOptionRefusesAValueInWords) {
    const struct {
        std::vector<std::string> args;
        std::string words;
    } table[] = {
        {{"--resize", "0x5"}, "--resize: the size \"0x5\" has a width of 0 pixels"},
        {{"--resize", "5x"}, "--resize: the size \"5x\" has no height after the x"},
        {{"--resize", "5!"}, "an exact size (!) needs both a width and a height"},
        {{"--resize", "200000"}, "has a width of more than 100000 pixels"},
        {{"--extent", "5"}, "--extent: the extent \"5\" is not WxH"},
        {{"--extent", "x5"}, "--extent: the extent \"x5\" needs both a width and a height"},
        {{"--background", "grey"}, "--background: the colour \"grey\" is not a colour"},
        {{"--background", "#12345g"}, "\"g\", which is not a hex digit"},
        {{"--background", "#1234"}, "has 4 hex digits, not 6"},
        {{"--rotate", "45"}, "--rotate: the rotation \"45\" is not 90, 180 or 270"},
        {{"--rotate", "-45"}, "the rotation \"-45\" is not 90, 180 or 270"},
        {{"--gamma", "0"}, "--gamma: the gamma \"0\" is not a number from 0.1 to 10"},
        {{"--gamma", "1e1"}, "the gamma \"1e1\" is not a number from 0.1 to 10"},
        {{"--gamma", "-2"}, "is not a number from 0.1 to 10"},
        {{"--gamma", "10.5"}, "is not a number from 0.1 to 10"},
        {{"--gamma", "."}, "is not a number from 0.1 to 10"},
        {{"--brightness", "101"}, "--brightness takes a whole number from -100 to 100"},
        {{"--contrast", "100"}, "--contrast takes a whole number from -100 to 99"},
        {{"--normalize=1"}, "option --normalize takes no value"},
        {{"--threshold", "Auto"}, "--threshold takes a whole number from 0 to 256"},
        {{"--threshold", "auto", "--dither", "atkinson"},
         "--threshold does not go with --dither atkinson"},
        {{"--resize", "50%>"}, "--resize: the size \"50%>\" is not a percentage"},
        {{"--resize", "5x5^!"}, "--resize: the size \"5x5^!\" is not a size"},
        {{"--dither", "random"}, "--dither: \"random\" is not a way of dithering"},
        {{"--dither", "ordered", "--threshold", "100"},
         "--threshold does not go with --dither ordered"},
        {{"--flip=yes"}, "option --flip takes no value"},
        {{"--resize="}, "--resize: the size is empty"},
        {{"--to", "xbm", "--out-dir", "out", "-q", "-v"}, "-q and -v contradict"},
    };
    for (const auto& c : table) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"in.png", "out.xbm"});
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 2) << "xbm " << joined(args) << "\n" << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos)
            << "xbm " << joined(args) << ": have\n"
            << run.err << "want \"" << c.words << "\"";
    }
}

// --- each operation, next to ImageMagick ------------------------------------------------------

TEST(Prepare, TurnsMirrorsExtentsAndInversionAgreeWithImageMagick) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick (scripts/install-deps.sh)";
    // -threshold 50% makes black the 8-bit levels up to 127, as --threshold 128 does.
    const struct {
        std::vector<std::string> ours;
        std::vector<std::string> magicks;  // before the threshold
        bool negate;
    } table[] = {
        {{"--rotate", "90"}, {"-rotate", "90"}, false},
        {{"--rotate", "180"}, {"-rotate", "180"}, false},
        {{"--rotate", "270"}, {"-rotate", "270"}, false},
        {{"--rotate", "-90"}, {"-rotate", "-90"}, false},
        {{"--rotate", "-180"}, {"-rotate", "-180"}, false},
        {{"--rotate", "-270"}, {"-rotate", "-270"}, false},
        {{"--flip"}, {"-flip"}, false},
        {{"--flop"}, {"-flop"}, false},
        {{"--rotate", "90", "--flip", "--flop"}, {"-rotate", "90", "-flip", "-flop"}, false},
        {{"--invert"}, {}, true},
        {{"--extent", "12x10", "--rotate", "270"},
         {"-background", "white", "-gravity", "center", "-extent", "12x10", "-rotate", "270"},
         false},
        {{"--extent", "4x11"},
         {"-background", "white", "-gravity", "center", "-extent", "4x11"},
         false},
        {{"--extent", "6x4", "--invert"},
         {"-background", "white", "-gravity", "center", "-extent", "6x4"},
         true},
    };
    for (const bool bilevel : {false, true}) {
        xbmtest::ScratchDir dir;
        Grey g = asymmetric(9, 7, bilevel ? 2 : 1);
        if (bilevel) {
            for (uint8_t& v : g.v) v = v < 128 ? 0 : 255;
        }
        const std::vector<Source> all = sources(dir, g, bilevel);
        for (const auto& c : table) {
            std::vector<std::string> args = {dir.path() + "/source.pgm"};
            args.insert(args.end(), c.magicks.begin(), c.magicks.end());
            args.insert(args.end(), {"-threshold", "50%"});
            if (c.negate) args.push_back("-negate");
            const std::string wanted = dir.fresh("want.pbm");
            args.push_back(wanted);
            magick(args);
            const Pixels want = xbmtest::readPbm(wanted);
            for (const Source& s : all) {
                const Pixels have = prepared(c.ours, s.path, dir.fresh("have.pbm"));
                EXPECT_EQ(have, want)
                    << s.format << ", " << joined(c.ours) << " (convert " << joined(c.magicks)
                    << "): " << xbmtest::describeDifference(have, want);
            }
        }
    }
}

TEST(Prepare, TransparentPixelsLieOnTheBackground) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick (scripts/install-deps.sh)";
    xbmtest::ScratchDir dir;
    // Opaque or fully transparent pixels only, so that laying on a colour is exact.
    const Grey g = asymmetric(10, 6, 3);
    Grey mask = asymmetric(10, 6, 4);
    for (uint8_t& v : mask.v) v = v < 100 ? 0 : 255;
    const std::string png = dir.path() + "/alpha.png";
    magick({dir.write("g.pgm", pgmBytes(g)), dir.write("mask.pgm", pgmBytes(mask)), "-alpha", "off",
            "-compose", "CopyOpacity", "-composite", png});
    for (const char* colour : {"white", "black", "#8090a0", "#506070", "#7f7f7f", "#808080"}) {
        // ImageMagick takes a grey PNG's levels for linear ones unless told they are sRGB.
        magick({png, "-background", colour, "-flatten", "-set", "colorspace", "sRGB", "-grayscale",
                "Rec601Luma", "-threshold", "50%", dir.path() + "/want.pbm"});
        const Pixels want = xbmtest::readPbm(dir.path() + "/want.pbm");
        const Pixels have = prepared({"--background", colour}, png, dir.path() + "/have.pbm");
        EXPECT_EQ(have, want) << colour << ": " << xbmtest::describeDifference(have, want);
    }
    // Without --background transparent is white, as it always was.
    const Pixels plain = prepared({}, png, dir.path() + "/plain.pbm");
    EXPECT_EQ(prepared({"--background", "white"}, png, dir.path() + "/white.pbm"), plain);
}

// ImageMagick's box filter averages exactly where a side shrinks by a whole factor, and its
// triangle filter is bilinear interpolation; on linear light both are the converter's
// resize. Levels 127 and 128 may round either way and are not compared.
TEST(Prepare, ResizeAgreesWithImageMagickOnLinearLight) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick (scripts/install-deps.sh)";
    const struct {
        const char* size;
        const char* filter;
    } table[] = {{"6x3!", "box"},
                 {"4x9!", "box"},
                 {"2x1!", "box"},
                 {"29x20!", "triangle"},
                 {"13x30!", "triangle"}};
    xbmtest::ScratchDir dir;
    const Grey g = asymmetric(12, 9, 5);
    const std::vector<Source> all = sources(dir, g, false);
    for (const auto& c : table) {
        const std::string wanted = dir.fresh("want.pgm");
        magick({dir.path() + "/source.pgm", "-colorspace", "RGB", "-filter", c.filter, "-resize",
                c.size, "-colorspace", "sRGB", "-depth", "8", wanted});
        const Grey want = readPgm(wanted);
        for (const Source& s : all) {
            const Pixels have = prepared({"--resize", c.size}, s.path, dir.fresh("have.pbm"));
            ASSERT_EQ(have.width, static_cast<int32_t>(want.width)) << s.format << " " << c.size;
            ASSERT_EQ(have.height, static_cast<int32_t>(want.height)) << s.format << " " << c.size;
            size_t compared = 0;
            for (size_t i = 0; i < want.v.size(); ++i) {
                if (want.v[i] == 127 || want.v[i] == 128) continue;
                ++compared;
                EXPECT_EQ(have.black[i] != 0, want.v[i] < 128)
                    << s.format << ", --resize " << c.size << ": pixel " << i << " of level "
                    << int{want.v[i]};
            }
            EXPECT_GT(compared, want.v.size() * 3 / 4) << c.size;
        }
    }
}

// --- next to the image library's own stages ---------------------------------------------------

TEST(Prepare, DitherAndResizeAreTheLibrarysOwn) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick to make the formats";
    using xbmcli::image::Dither;
    using xbmcli::image::Geometry;
    using xbmcli::image::Options;
    using xbmcli::image::Rotation;
    const auto with = [](auto change) {
        Options o;
        change(o);
        return o;
    };
    const struct {
        std::vector<std::string> args;
        Options options;
    } table[] = {
        {{"--dither", "floyd-steinberg"},
         with([](Options& o) { o.dither = Dither::floydSteinberg; })},
        {{"--dither", "atkinson"}, with([](Options& o) { o.dither = Dither::atkinson; })},
        {{"--dither", "ordered"}, with([](Options& o) { o.dither = Dither::ordered; })},
        {{"--resize", "17x11!", "--dither", "floyd-steinberg"}, with([](Options& o) {
             o.resize = Geometry{17, 11, true};
             o.dither = Dither::floydSteinberg;
         })},
        {{"--resize", "x7", "--threshold", "90"}, with([](Options& o) {
             o.resize = Geometry{0, 7, false};
             o.threshold = 90;
         })},
        {{"--resize", "50", "--extent", "40x40", "--rotate", "90", "--dither", "atkinson",
          "--invert"},
         with([](Options& o) {
             o.resize = Geometry{50, 0, false};
             o.extent = xbmcli::image::Size{40, 40};
             o.rotate = Rotation::clockwise90;
             o.dither = Dither::atkinson;
             o.invert = true;
         })},
    };
    xbmtest::ScratchDir dir;
    const Grey g = asymmetric(23, 15, 6);
    const std::vector<Source> all = sources(dir, g, false);
    for (const auto& c : table) {
        imagetest::Samples samples(g.width, g.height, 1, g.v);
        const imagetest::Picture bits =
            imagetest::readBits(*xbmcli::image::prepare(samples, c.options));
        Pixels want{static_cast<int32_t>(bits.width), static_cast<int32_t>(bits.height), bits.v};
        for (const Source& s : all) {
            const Pixels have = prepared(c.args, s.path, dir.fresh("have.pbm"));
            EXPECT_EQ(have, want) << s.format << ", " << joined(c.args) << ": "
                                  << xbmtest::describeDifference(have, want);
        }
    }
}

// --- sizes and memory ---------------------------------------------------------------------------

TEST(Prepare, ResizeFitsInsideKeepingTheAspectRatio) {
    const struct {
        uint32_t width, height;
        const char* geometry;
        int32_t wantWidth, wantHeight;
    } table[] = {
        {70, 46, "40", 40, 26},       {70, 46, "x23", 35, 23},    {70, 46, "20x20", 20, 13},
        {70, 46, "100x10", 15, 10},   {70, 46, "20x20!", 20, 20}, {70, 46, "140", 140, 92},
        {3, 1, "x2", 6, 2},           {1, 200, "5", 5, 1000},     {200, 1, "7", 7, 1},
        {70, 46, "35x100!", 35, 100}, {70, 46, "20x20^", 30, 20}, {70, 46, "50%", 35, 23},
        {70, 46, "10%x50%", 7, 23},   {70, 46, "20x20>", 20, 13}, {70, 46, "100x100>", 70, 46},
        {70, 46, "20x20<", 70, 46},   {70, 46, "140<", 140, 92},  {70, 46, "x46^", 70, 46},
    };
    xbmtest::ScratchDir dir;
    for (const auto& c : table) {
        const std::string in =
            dir.write("in.pgm", pgmBytes(asymmetric(c.width, c.height, c.width)));
        const Pixels have = prepared({"--resize", c.geometry}, in, dir.fresh("out.pbm"));
        EXPECT_EQ(have.width, c.wantWidth) << c.width << " x " << c.height << " " << c.geometry;
        EXPECT_EQ(have.height, c.wantHeight) << c.width << " x " << c.height << " " << c.geometry;
    }
#if XBM_READ_JPEG
    // The size comes from the file's own, not from the smaller one the JPEG is decoded at
    // (1/8: 126 x 2, which would fit 100 x 2).
    if (haveMagick()) {
        const std::string pgm = dir.write("wide.pgm", pgmBytes(asymmetric(1003, 10, 9)));
        magick({pgm, dir.path() + "/wide.jpg"});
        const Pixels have =
            prepared({"--resize", "100"}, dir.path() + "/wide.jpg", dir.path() + "/wide.pbm");
        EXPECT_EQ(have.width, 100);
        EXPECT_EQ(have.height, 1);
    }
#endif
}

TEST(Prepare, ToneRunsBeforeOneBitInTheOrderTheHelpSays) {
    // A ramp of every level, 256 x 1: each option's black pixels are the levels it makes
    // darker than 128, so that the count of black pixels says where the toned 128 lies.
    Grey ramp{256, 1, {}};
    for (uint32_t v = 0; v < 256; ++v) ramp.v.push_back(static_cast<uint8_t>(v));
    Grey narrow{200, 1, {}};  // levels 50 to 149, two pixels each
    for (uint32_t i = 0; i < 200; ++i) narrow.v.push_back(static_cast<uint8_t>(50 + i / 2));
    const struct {
        const Grey& picture;
        std::vector<std::string> options;
        int32_t black;
    } table[] = {
        {ramp, {"--gamma", "1"}, 128},
        {ramp, {"--gamma", "2"}, 65},            // 255 (v / 255)^(1/2) < 128 below 65
        {ramp, {"--brightness", "20"}, 77},      // v + 51 < 128
        {ramp, {"--contrast", "50"}, 128},       // about mid-grey: the middle stays
        {ramp, {"--threshold", "auto"}, 128},    // an even ramp splits in the middle
        {narrow, {"--normalize"}, 100},          // 50 to 149 stretched over 0 to 255
        {narrow, {"--threshold", "auto"}, 100},  // the middle of the levels it holds
        // Normalize first, then the gamma: 50 to 149 over the whole scale, then lightened.
        {narrow, {"--gamma", "2", "--normalize"}, 52},  // levels 50 to 75
    };
    xbmtest::ScratchDir dir;
    for (const auto& c : table) {
        const std::string in = dir.write("in.pgm", pgmBytes(c.picture));
        const Pixels have = prepared(c.options, in, dir.fresh("out.pbm"));
        int32_t black = 0;
        for (const uint8_t b : have.black) black += b;
        EXPECT_EQ(black, c.black) << joined(c.options);
        // The black pixels are the darkest ones: a tone keeps the order of the levels.
        for (int32_t x = 0; x < black && x < have.width; ++x) {
            EXPECT_EQ(have.black[static_cast<size_t>(x)], 1) << joined(c.options) << " at " << x;
        }
    }
}

TEST(Prepare, TurnsClaimTheMemoryBudget) {
    xbmtest::ScratchDir dir;
    const std::string pgm = dir.write("in.pgm", pgmBytes(asymmetric(100, 50, 7)));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string words;
    } table[] = {
        {{"--rotate", "90", "--max-memory", "4999"},
         1,
         "xbm: " + pgm +
             ": turning or flipping an image of 100 x 50 pixels needs 4.8 KiB (5000 bytes) of "
             "memory, more than the limit of 4.8 KiB (4999 bytes) (--max-memory)\n"},
        {{"--rotate", "90", "--max-memory", "5000"}, 0, ""},
        {{"--resize", "50", "--flip", "--max-memory", "1249"},
         1,
         "xbm: " + pgm +
             ": turning or flipping an image of 50 x 25 pixels needs 1.2 KiB (1250 bytes) of "
             "memory, more than the limit of 1.2 KiB (1249 bytes) (--max-memory)\n"},
        {{"--flop", "--max-memory", "1"}, 0, ""},  // mirrored a row at a time
    };
    for (const auto& c : table) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {pgm, dir.fresh("out.xbm")});
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, c.status) << joined(c.args) << ": " << run.err;
        EXPECT_EQ(run.err, c.words) << joined(c.args);
    }
}

// An interlaced PNG's passes and the turn are one claim of the file's: their sum. Four such
// files under a budget of one sum all convert, one after the other, whatever -j.
TEST(Prepare, AFileGathersUnderOneClaimAndFilesWaitTheirTurn) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick to make interlaced PNG files";
    xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/in");
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string pgm = dir.write("g.pgm", pgmBytes(asymmetric(100, 50, 10 + i)));
        magick({pgm, "-interlace", "PNG", dir.path() + "/in/" + std::to_string(i) + ".png"});
    }
    const std::string one = dir.path() + "/in/0.png";
    const auto refused = runXbm(
        {"convert", "--rotate", "270", "--max-memory", "9999", one, dir.path() + "/out.xbm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "xbm: " + one +
                               ": turning or flipping an image of 100 x 50 pixels, on top of 4.8 "
                               "KiB (5000 bytes) held for its file already, needs 9.7 KiB (10000 "
                               "bytes) of memory, more than the limit of 9.7 KiB (9999 bytes) "
                               "(--max-memory)\n");
    std::vector<std::vector<std::pair<std::string, std::string>>> trees;
    for (const char* jobs : {"1", "4"}) {
        const std::string out = dir.path() + "/out" + jobs;
        const auto run = runXbm({"convert", "--to", "pbm", "--out-dir", out, "-j", jobs, "--rotate",
                                 "270", "--max-memory", "10000", "-r", dir.path() + "/in"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "4 converted, 0 failed, 0 skipped\n");
        trees.push_back(xbmtest::readTree(out));
    }
    EXPECT_EQ(trees[0], trees[1]);
}

// --- batches and defaults -----------------------------------------------------------------------

TEST(Prepare, ABatchPreparesEveryFileAsOneConversionWould) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick to make the formats";
    xbmtest::ScratchDir dir;
    Grey g = asymmetric(31, 17, 8);
    for (const Source& s : sources(dir, g, false)) {
        fs::create_directories(dir.path() + "/in");
        fs::copy_file(s.path, dir.path() + "/in/" + s.format + "." + s.format);
    }
    const std::vector<std::string> options = {"--resize", "20",       "--rotate", "270",
                                              "--dither", "atkinson", "--invert"};
    std::vector<std::vector<std::pair<std::string, std::string>>> trees;
    for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> args = {
            "convert", "--to", "xbm", "--out-dir", dir.path() + "/out" + jobs, "-j", jobs};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.path() + "/in");
        args.push_back("-r");
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 0) << run.err;
        trees.push_back(xbmtest::readTree(dir.path() + "/out" + jobs));
    }
    EXPECT_EQ(trees[0], trees[1]);
    for (const auto& [name, content] : trees[0]) {
        const std::string stem = name.substr(0, name.find('.'));
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(),
                    {dir.path() + "/in/" + stem + "." + stem, dir.path() + "/single/" + name});
        fs::create_directories(dir.path() + "/single");
        ASSERT_EQ(runXbm(args).status, 0) << name;
        EXPECT_EQ(xbmtest::readFile(dir.path() + "/single/" + name), content) << name;
    }
}

// From standard input every format is prepared as from its file: PNM and PNG as they come,
// the others (XBM, BMP, ...) through the copy kept of them.
TEST(Prepare, StandardInputIsPreparedAsItsFileIs) {
    XBM_NOT_ON_WINDOWS("ImageMagick is a program of the build machine");
    if (!haveMagick()) GTEST_SKIP() << "needs ImageMagick to make the formats";
    xbmtest::ScratchDir dir;
    Grey g = asymmetric(13, 8, 12);
    for (uint8_t& v : g.v) v = v < 128 ? 0 : 255;
    const std::vector<std::string> options = {"--resize", "20",       "--rotate", "90",
                                              "--dither", "atkinson", "--invert"};
    for (const Source& s : sources(dir, g, true)) {
        const Pixels fromFile = prepared(options, s.path, dir.fresh("file.pbm"));
        const std::string stdinOut = dir.fresh("stdin.pbm");
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-", stdinOut});
        xbmtest::RunOptions run;
        run.input = s.path;
        const auto converted = xbmtest::runXbmWith(args, run);
        ASSERT_EQ(converted.status, 0) << s.format << ": " << converted.err;
        const Pixels fromStdin = xbmtest::readPbm(stdinOut);
        EXPECT_EQ(fromStdin, fromFile)
            << s.format << ": " << xbmtest::describeDifference(fromStdin, fromFile);
    }
}

// Without a preparation option grey levels are compared exactly, whatever the maxval; with
// one they are first rounded to 8 bits, as ImageMagick and Pillow read them.
TEST(Prepare, WithoutOptionsSamplesAreComparedExactlyAsBefore) {
    xbmtest::ScratchDir dir;
    const struct {
        std::string name;
        std::string bytes;
        bool blackAsBefore;
        bool blackPrepared;
    } table[] = {
        // 32895 / 65535 is below 128 / 255, but rounds to 128.
        {"sixteen.pgm", std::string("P5\n1 1\n65535\n\x80\x7f", 16), true, false},
        {"sixteen.pgm", std::string("P5\n1 1\n65535\n\x80\x80", 16), false, false},
        // 501 / 1000 likewise.
        {"odd.pgm", "P2\n1 1\n1000\n501\n", true, false},
        {"odd.pgm", "P2\n1 1\n1000\n499\n", true, true},
    };
    for (const auto& c : table) {
        const std::string in = dir.write(c.name, c.bytes);
        std::vector<std::string> sources = {in};
        if (haveMagick()) {
            const std::string png = dir.fresh("sixteen.png");
            magick({in, "-depth", "16", png});  // 16-bit grey PNG
            sources.push_back(png);
        }
        for (const std::string& source : sources) {
            const Pixels before = prepared({}, source, dir.fresh("before.pbm"));
            const Pixels after = prepared({"--flop"}, source, dir.fresh("after.pbm"));
            ASSERT_EQ(before.black.size(), 1u);
            ASSERT_EQ(after.black.size(), 1u);
            EXPECT_EQ(before.black[0] != 0, c.blackAsBefore) << source << " from " << c.name;
            EXPECT_EQ(after.black[0] != 0, c.blackPrepared) << source << " from " << c.name;
        }
    }
}

// --- the README's recipes -------------------------------------------------------------------

// The words of a shell line, single quotes taken off; what follows a # is left out.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (const char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c == '#' && !inWord) {
            break;
        } else if (!quoted && c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A photo-like scene, 300 x 200: a dark ground, a lit disc, a ramp along the bottom.
Grey photoScene() {
    Grey g{300, 200, {}};
    for (uint32_t y = 0; y < g.height; ++y) {
        for (uint32_t x = 0; x < g.width; ++x) {
            const int dx = static_cast<int>(x) - 110;
            const int dy = static_cast<int>(y) - 80;
            uint32_t v = 30 + (x + y) / 20;
            if (dx * dx + dy * dy < 60 * 60) v = 90 + static_cast<uint32_t>(60 - dy) / 2;
            if (y >= 170) v = x * 255 / 299;
            g.v.push_back(static_cast<uint8_t>(v));
        }
    }
    return g;
}

TEST(Prepare, TheReadmesDisplayRecipesMakeTheSizesTheySay) {
    const std::string readme = xbmtest::readFile(XBM_SOURCE_DIR "/README.md");
    const size_t from = readme.find("\n## From a photo or a logo to a display");
    ASSERT_NE(from, std::string::npos);
    const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
    xbmtest::ScratchDir dir;
    // The scene as PGM under the recipes' name: a file's format is told by its content.
    (void)dir.write("photo.jpg", pgmBytes(photoScene()));
    size_t recipes = 0;
    size_t at = 0;
    std::string options;  // every word of every recipe, a line each
    while ((at = section.find("\nxbm convert ", at)) != std::string::npos) {
        const std::string line = section.substr(at + 1, section.find('\n', at + 1) - at - 1);
        ++at;
        std::vector<std::string> words = shellWords(line);
        for (const std::string& word : words) options += word + "\n";
        words.erase(words.begin());  // xbm
        const auto run = runXbm(words, dir.path());
        ASSERT_EQ(run.status, 0) << line << ": " << run.err;
        unsigned width = 0;
        unsigned height = 0;
        const size_t comment = line.find("  # ");
        ASSERT_NE(comment, std::string::npos) << line << ": no size said";
        ASSERT_EQ(std::sscanf(line.c_str() + comment, "  # %u x %u", &width, &height), 2) << line;
        const std::string out = xbmtest::readFile(dir.path() + "/" + words.back());
        unsigned haveWidth = 0;
        unsigned haveHeight = 0;
        const size_t defines = out.find("_width ");
        ASSERT_NE(defines, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(out.c_str() + defines, "_width %u ", &haveWidth), 1) << line;
        ASSERT_EQ(std::sscanf(out.c_str() + out.find("_height "), "_height %u", &haveHeight), 1)
            << line;
        EXPECT_EQ(haveWidth, width) << line;
        EXPECT_EQ(haveHeight, height) << line;
        ++recipes;
    }
    EXPECT_GE(recipes, 4u) << "the display section's recipes were not found";
    // The recipes show the geometry and the tone as ImageMagick users write them.
    for (const char* shown : {"--resize\n128x64^\n", "--extent\n", "--normalize\n", "--gamma\n",
                              "--threshold\nauto\n", "--rotate\n90\n", "--dither\n"}) {
        EXPECT_NE(options.find(shown), std::string::npos)
            << "no recipe of the display section uses " << shown;
    }
}

}  // namespace
