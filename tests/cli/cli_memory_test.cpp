// What an image may cost in memory: files whose headers claim far more than follows cost what
// they deliver, the memory budget of a batch and the host's limits refuse what is beyond
// them with words that name the limit, and the images within them convert as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli/cli_support.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Far above what the bombs deliver or the programs take by themselves (some 25 MiB at most
// with the sanitizers), far below the 1 GB and more that the bombs claim. Wine reports no peak
// for a program that has ended, so there only the status and the words are checked.
constexpr uint64_t kModestPeak = 64 * kMiB;

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// Interlaced 262144 x 131072 one-bit greyscale: one bit per pixel is exactly 4 GiB, 2^32.
// `bytes` of black scanlines of the first pass follow (4097 bytes each), then the data stops:
// 65 bytes in all for one.
std::string pngBomb(size_t bytes) {
    return xbmtest::pngFile(262144, 131072, true, std::string(bytes, '\0'), false);
}

// An XBM header of that size, `rows` rows of zero bytes, and the end of the file.
std::string xbmBomb(int32_t width, int32_t height, int rows) {
    std::string text = "#define b_width " + std::to_string(width) + "\n#define b_height " +
                       std::to_string(height) + "\nstatic char b_bits[] = {\n";
    const size_t values = static_cast<size_t>(rows) * static_cast<size_t>((width + 7) / 8);
    for (size_t i = 0; i < values; ++i) text += i % 12 == 11 ? "0x00,\n" : "0x00, ";
    return text;
}

// A run-length coded 8-bit BMP of the picture, written by the test itself: white and black,
// the rows bottom-up, each coded as runs of at most 255 pixels.
std::string rle8Bmp(const Pixels& p) {
    std::string data;
    for (int32_t y = p.height - 1; y >= 0; --y) {
        for (int32_t x = 0; x < p.width;) {
            int32_t n = 1;
            while (x + n < p.width && n < 255 && p.at(x + n, y) == p.at(x, y)) ++n;
            data += static_cast<char>(n);
            data += static_cast<char>(p.at(x, y) ? 1 : 0);
            x += n;
        }
        data += std::string("\0\0", 2);  // the end of the row
    }
    data += std::string("\0\1", 2);  // the end of the picture
    std::string bytes;
    const auto le = [&bytes](uint32_t v, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFFu);
    };
    const uint32_t offset = 14 + 40 + 8;
    bytes += "BM";
    le(offset + static_cast<uint32_t>(data.size()), 4);
    le(0, 4);
    le(offset, 4);
    le(40, 4);
    le(static_cast<uint32_t>(p.width), 4);
    le(static_cast<uint32_t>(p.height), 4);
    le(1, 2);
    le(8, 2);
    le(1, 4);  // RLE8
    le(static_cast<uint32_t>(data.size()), 4);
    le(2835, 4);
    le(2835, 4);
    le(2, 4);
    le(0, 4);
    le(0x00FFFFFFu, 4);  // white
    le(0, 4);            // black
    return bytes + data;
}

// ImageMagick, run as a black box to make files of the formats read through libraries; under
// Wine a test starts Windows programs only.
bool haveMagick() {
#ifdef _WIN32
    return false;
#else
    return fs::exists("/usr/bin/convert") &&
           xbmtest::runProgram({"/usr/bin/convert", "-version"}).status == 0;
#endif
}

bool hasAny(const std::string& text, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        if (text.find(piece) != std::string::npos) return true;
    }
    return false;
}

// --- files that claim more than they hold ----------------------------------------------------

struct BombCase {
    const char* what;
    std::function<std::vector<std::string>(const std::string& dir)> argv;
    int status;
    std::vector<std::string> saying;  // standard error holds one of these
    const char* summary;              // standard output of a batch
};

TEST(Bombs, AFileCostsWhatItDeliversNotWhatItsHeaderClaims) {
    const xbmtest::ScratchDir dir;
    dir.write("bomb.png", pngBomb(1));
    dir.write("rows.png", pngBomb(64 * 4097));
    fs::create_directories(dir.path() + "/three");
    for (const char* name : {"a.png", "b.png", "c.png"})
        dir.write(std::string("three/") + name, pngBomb(8 * 4097));
    dir.write("bomb.xbm", xbmBomb(200000, 200000, 0));
    dir.write("lie.xbm", xbmBomb(40000, 200000, 3));
    const std::string undecodable = "the PNG image cannot be decoded";
    const std::string pngLimit =
        "an interlaced PNG image of 262144 x 131072 pixels needs 4 GiB of memory, more than the "
        "limit of ";
    const std::string textEnds = "FLT_ERR_TEXT";
    const std::string hostLimit = "more than the limit of ";
    const auto xbm = [](std::vector<std::string> args) {
        args.insert(args.begin(), XBM_PROGRAM);
        return args;
    };
    const auto example = [](std::vector<std::string> args) {
        args.insert(args.begin(), XBM_EXAMPLE);
        return args;
    };
    const BombCase cases[] = {
        {"a PNG header alone, under a budget that admits its claim",
         [&](const std::string& d) {
             return xbm({"convert", "--max-memory", "8G", d + "/bomb.png", d + "/o.pbm"});
         },
         1,
         {undecodable},
         nullptr},
        {"a PNG that delivers 64 rows of its first pass, under a budget that admits its claim",
         [&](const std::string& d) {
             return xbm({"convert", "--max-memory", "8G", d + "/rows.png", d + "/o.pbm"});
         },
         1,
         {undecodable},
         nullptr},
        {"the PNG header alone, under the default budget",
         [&](const std::string& d) {
             return xbm({"convert", d + "/bomb.png", d + "/o.xbm"});
         },
         1,
         {undecodable, pngLimit},
         nullptr},
        {"the PNG with rows, under the default budget",
         [&](const std::string& d) {
             return xbm({"convert", d + "/rows.png", d + "/o.png"});
         },
         1,
         {undecodable, pngLimit},
         nullptr},
        {"the PNG header alone, beyond the budget",
         [&](const std::string& d) {
             return xbm({"convert", "--max-memory", "64M", d + "/bomb.png", d + "/o.pbm"});
         },
         1,
         {pngLimit + "64 MiB (--max-memory)"},
         nullptr},
        {"three PNGs at once, under a budget that admits all three claims",
         [&](const std::string& d) {
             return xbm({"convert", "-q", "-j", "3", "--max-memory", "16G", "--to", "pbm",
                         "--out-dir", d + "/out1", "-r", d + "/three"});
         },
         1,
         {undecodable},
         "0 converted, 3 failed, 0 skipped\n"},
        {"three PNGs at once, under the default budget",
         [&](const std::string& d) {
             return xbm({"convert", "-q", "-j", "3", "--to", "pbm", "--out-dir", d + "/out2", "-r",
                         d + "/three"});
         },
         1,
         {undecodable, pngLimit},
         "0 converted, 3 failed, 0 skipped\n"},
        {"an XBM header alone, converted",
         [&](const std::string& d) {
             return xbm({"convert", d + "/bomb.xbm", d + "/o.pbm"});
         },
         1,
         {textEnds},
         nullptr},
        {"an XBM header alone, converted to XBM",
         [&](const std::string& d) {
             return xbm({"convert", d + "/bomb.xbm", d + "/o.xbm"});
         },
         1,
         {textEnds},
         nullptr},
        {"an XBM header alone, loaded by the host under its default limits",
         [&](const std::string& d) {
             return example({d + "/bomb.xbm", d + "/o.xbm"});
         },
         1,
         {textEnds, hostLimit},
         nullptr},
        {"an XBM header alone, loaded by the host beyond its limit",
         [&](const std::string& d) {
             return example({"--max-bytes", "1000000", d + "/bomb.xbm", d + "/o.xbm"});
         },
         1,
         {"an image of 200000 x 200000 pixels takes 5000000000 bytes, more than the limit of "
          "1000000 bytes (FLT_ERR_NO_MEMORY)"},
         nullptr},
        {"an XBM claiming 1 GB that delivers three rows, loaded by the host within its limit",
         [&](const std::string& d) {
             return example({"--max-bytes", "2000000000", d + "/lie.xbm", d + "/o.xbm"});
         },
         1,
         {textEnds},
         nullptr},
    };
    for (const BombCase& c : cases) {
        const std::vector<std::string> argv = c.argv(dir.path());
        const xbmtest::RunResult run = xbmtest::runProgram(argv);
        const std::string shown = std::string(c.what) + " (" + joined(argv) + ")";
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
        EXPECT_TRUE(hasAny(run.err, c.saying))
            << shown << ": have '" << run.err << "', want one of '" << joined(c.saying) << "'";
        if (c.summary != nullptr) {
            EXPECT_EQ(run.out, c.summary) << shown;
        }
#ifndef _WIN32
        EXPECT_GT(run.peakBytes, 0u) << shown;
#endif
        EXPECT_LT(run.peakBytes, kModestPeak) << shown << ": " << run.peakBytes / kMiB << " MiB";
        EXPECT_FALSE(fs::exists(xbmtest::fsPath(dir.path() + "/o.pbm"))) << shown;
    }
}

// --- images that are gathered whole --------------------------------------------------------

TEST(Gather, InterlacedPngOfEveryShapeConvertsToItsPixels) {
    struct Shape {
        int32_t width;
        int32_t height;
    };
    // Passes left empty by a narrow or short image, rows of every length modulo 8, and one of
    // several blocks per pass.
    const Shape shapes[] = {{1, 1},  {2, 3},  {3, 2},  {5, 5},     {7, 9},       {8, 8},
                            {9, 17}, {33, 1}, {1, 33}, {301, 203}, {16384, 1040}};
    const xbmtest::ScratchDir dir;
    for (const Shape& s : shapes) {
        const Pixels picture =
            xbmtest::pattern(s.width, s.height, static_cast<uint32_t>(s.width * 7 + s.height));
        const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
        for (const bool interlaced : {true, false}) {
            const std::string in = dir.write(name + ".png", xbmtest::pngBytes(picture, interlaced));
            const std::string out = dir.path() + "/" + name + ".pbm";
            const auto run = runXbm({"convert", in, out});
            ASSERT_EQ(run.status, 0)
                << name << (interlaced ? " interlaced" : "") << ": " << run.err;
            const Pixels have = xbmtest::readPbm(out);
            EXPECT_EQ(have, picture) << name << (interlaced ? " interlaced" : "") << ": "
                                     << xbmtest::describeDifference(have, picture);
        }
    }
}

// Every reader that gathers an image whole claims it of the budget, as its header tells,
// before it holds any of it: beyond the limit the file fails in words naming it, within it the
// file converts.
TEST(Gather, TheBudgetRefusesOnlyWhatExceedsIt) {
    const xbmtest::ScratchDir dir;
    // 1000 x 1000 at one bit a pixel: 125 KiB and a little padding, gathered.
    const Pixels picture = xbmtest::pattern(1000, 1000, 5);
    const std::string in = dir.write("in.png", xbmtest::pngBytes(picture, true));
    const std::string plain = dir.write("plain.png", xbmtest::pngBytes(picture, false));
    const std::string pbm = dir.write("in.pbm", xbmtest::pbmBytes(picture));
    struct Case {
        std::string in;
        const char* budget;
        const char* error;  // null when it converts
        bool exact;         // converts to the picture itself, not only to its size
    };
    std::vector<Case> cases = {
        {in, "1M", nullptr, true},
        {in, "130K", nullptr, true},
        {in, "100K",
         "an interlaced PNG image of 1000 x 1000 pixels needs 122.8 KiB (125750 bytes) of memory, "
         "more than the limit of 100 KiB (--max-memory)",
         true},
        {in, "1", "more than the limit of 1 byte (--max-memory)", true},
        {plain, "1", nullptr, true},  // rows stream: nothing is gathered
    };
    // The other formats that gather, each refused under a limit below its gather and converted
    // under one above it.
    struct Gathered {
        const char* what;
        std::string in;
        const char* words;  // the refusal under 100 KiB, up to "needs"
        const char* needs;
        bool exact;  // lossless
    };
    std::vector<Gathered> gathered = {
        {"RLE8 BMP", dir.write("rle.bmp", rle8Bmp(picture)),
         "a run-length coded BMP image of 1000 x 1000 pixels", "976.5 KiB (1000000 bytes)", true},
    };
    const auto made = [&](const char* name, std::vector<std::string> options) {
        std::vector<std::string> argv = {"/usr/bin/convert", pbm};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(dir.path() + "/" + name);
        const auto run = xbmtest::runProgram(argv);
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        return argv.back();
    };
    if (haveMagick()) {
        if (XBM_READ_GIF) {
            gathered.push_back({"interlaced GIF", made("in.gif", {"-interlace", "GIF"}),
                                "an interlaced GIF frame of 1000 x 1000 pixels",
                                "976.5 KiB (1000000 bytes)", true});
        }
        if (XBM_READ_WEBP) {
            // Three bytes a pixel decoded, and the lossless decoder's four of its own.
            gathered.push_back({"lossless WebP", made("in.webp", {"-define", "webp:lossless=true"}),
                                "a WebP image of 1000 x 1000 pixels", "6.6 MiB (7000000 bytes)",
                                true});
        }
        if (XBM_READ_JPEG) {
            // Grey: two bytes a sample, the sides padded to 1024.
            gathered.push_back({"progressive JPEG", made("in.jpg", {"-interlace", "JPEG"}),
                                "a progressive JPEG image of 1000 x 1000 pixels", "2 MiB", false});
        }
        if (XBM_READ_TIFF) {
            // Read as scanlines, each cut from a row of four one-bit tiles of 256 x 1024 pixels
            // decoded once.
            gathered.push_back({"tiled TIFF",
                                made("in.tif", {"-define", "tiff:tile-geometry=256x1024"}),
                                "a tiled TIFF image of 1000 x 1000 pixels in tiles of 256 x 1024",
                                "128 KiB", true});
        }
    }
    std::vector<std::string> refusals;  // kept for the cases, which point into them
    refusals.reserve(gathered.size());
    for (const Gathered& g : gathered) {
        refusals.push_back(std::string(g.words) + " needs " + g.needs +
                           " of memory, more than the limit of 100 KiB (--max-memory)");
        cases.push_back({g.in, "100K", refusals.back().c_str(), g.exact});
        cases.push_back({g.in, "16M", nullptr, g.exact});
    }
    for (const Case& c : cases) {
        const std::string out = dir.path() + "/out.pbm";
        fs::remove(xbmtest::fsPath(out));
        const auto run = runXbm({"convert", "--max-memory", c.budget, c.in, out});
        if (c.error == nullptr) {
            ASSERT_EQ(run.status, 0) << c.in << " within " << c.budget << ": " << run.err;
            const Pixels have = xbmtest::readPbm(out);
            if (c.exact) {
                EXPECT_EQ(have, picture) << c.in << " within " << c.budget;
            } else {
                EXPECT_EQ(have.width, picture.width) << c.in << " within " << c.budget;
                EXPECT_EQ(have.height, picture.height) << c.in << " within " << c.budget;
            }
        } else {
            EXPECT_EQ(run.status, 1) << c.in << " within " << c.budget;
            EXPECT_NE(run.err.find(c.error), std::string::npos)
                << c.in << " within " << c.budget << ": have '" << run.err << "', want '" << c.error
                << "'";
            EXPECT_FALSE(fs::exists(xbmtest::fsPath(out))) << c.in << " within " << c.budget;
        }
    }
}

// A budget that holds one gathered image at a time: the others wait for it rather than fail,
// so the outcome is the same with one task as with six, whichever reader gathers.
TEST(Gather, FilesThatFitTheBudgetOneAtATimeAllConvertWhateverTheJobs) {
    const xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/in");
    std::vector<Pixels> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(xbmtest::pattern(1000, 1000, static_cast<uint32_t>(40 + i)));
        dir.write("in/p" + std::to_string(i) + ".png", xbmtest::pngBytes(pictures.back(), true));
    }
    // Run-length coded BMPs beside them, 400 x 400 at a byte a pixel: any two gathered images
    // together are more than the budget.
    for (int i = 6; i < 9; ++i) {
        pictures.push_back(xbmtest::pattern(400, 400, static_cast<uint32_t>(40 + i)));
        dir.write("in/p" + std::to_string(i) + ".bmp", rle8Bmp(pictures.back()));
    }
    for (const char* jobs : {"1", "6"}) {
        const std::string out = dir.path() + "/out" + jobs;
        const auto run = runXbm({"convert", "-q", "-j", jobs, "--max-memory", "200K", "-r", "--to",
                                 "pbm", "--out-dir", out, dir.path() + "/in"});
        ASSERT_EQ(run.status, 0) << "-j " << jobs << ": " << run.err;
        EXPECT_EQ(run.out, "9 converted, 0 failed, 0 skipped\n") << "-j " << jobs;
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(xbmtest::readPbm(out + "/p" + std::to_string(i) + ".pbm"),
                      pictures[static_cast<size_t>(i)])
                << "-j " << jobs << " p" << i;
        }
    }
}

TEST(Gather, MaxMemoryTakesBytesOrBinaryUnits) {
    const xbmtest::ScratchDir dir;
    const std::string in =
        dir.write("in.png", xbmtest::pngBytes(xbmtest::pattern(20, 20, 3), true));
    for (const char* good : {"1048576", "512k", "512K", "1M", "2g", "1T"}) {
        const auto run = runXbm({"convert", "--max-memory", good, in, dir.path() + "/out.pbm"});
        EXPECT_EQ(run.status, 0) << good << ": " << run.err;
    }
    for (const char* bad :
         {"0", "0M", "-1", "", "5x", "1KB", "1.5G", "M", "16777216T", "18446744073709551616"}) {
        const auto run = runXbm({"convert", "--max-memory", bad, in, dir.path() + "/out.pbm"});
        EXPECT_EQ(run.status, 2) << "'" << bad << "'";
        EXPECT_NE(run.err.find("--max-memory takes a size"), std::string::npos)
            << "'" << bad << "': " << run.err;
    }
    const auto view = runXbm({"view", "--max-memory", "1", in});
    EXPECT_EQ(view.status, 1);
    EXPECT_NE(view.err.find("more than the limit of 1 byte (--max-memory)"), std::string::npos)
        << view.err;
}

// --- the host's limits -------------------------------------------------------------------

TEST(HostLimits, TheDefaultIsAQuarterOfMemoryAtMost) {
    const xbmhost::Limits limits = xbmhost::Limits::defaults();
    EXPECT_GE(limits.maxBytes, 16 * kMiB);
    EXPECT_EQ(limits.maxPixels, limits.maxBytes * 8);
    if (sizeof(size_t) == 4) {
        EXPECT_LE(limits.maxBytes, uint64_t{1} << 30);
    }
    EXPECT_EQ(xbmhost::Module::open(XBM_MODULE_PATH).limits().maxBytes, limits.maxBytes);
}

TEST(HostLimits, LoadRefusesBeyondThemAndLeavesTheBitmapEmpty) {
    const xbmtest::ScratchDir dir;
    const Pixels picture = xbmtest::pattern(45, 30, 9);  // rows of 6 bytes: 180 bytes, 1350 pixels
    const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    struct Case {
        uint64_t maxPixels;
        uint64_t maxBytes;
        const char* error;  // null when it loads
    };
    const Case cases[] = {
        {1350, 180, nullptr},
        {1349, 180,
         "an image of 45 x 30 pixels has 1350 pixels, more than the limit of 1349 pixels "
         "(FLT_ERR_NO_MEMORY)"},
        {1350, 179,
         "an image of 45 x 30 pixels takes 180 bytes, more than the limit of 179 bytes "
         "(FLT_ERR_NO_MEMORY)"},
    };
    for (const Case& c : cases) {
        xbmhost::Module module = xbmhost::Module::open(XBM_MODULE_PATH);
        module.setLimits({c.maxPixels, c.maxBytes});
        xbmhost::Bitmap bitmap(3, 3);
        const xbmhost::Status status = module.load(in, bitmap);
        if (c.error == nullptr) {
            ASSERT_TRUE(status.ok()) << status.message;
            ASSERT_EQ(bitmap.width(), 45);
            ASSERT_EQ(bitmap.height(), 30);
            for (int32_t y = 0; y < 30; ++y) {
                for (int32_t x = 0; x < 45; ++x)
                    ASSERT_EQ(bitmap.pixel(x, y), picture.at(x, y)) << x << ", " << y;
            }
        } else {
            EXPECT_EQ(status.code, FLT_ERR_NO_MEMORY) << c.error;
            EXPECT_EQ(status.message, c.error);
            EXPECT_EQ(bitmap.width(), 0) << c.error;
            EXPECT_EQ(bitmap.height(), 0) << c.error;
        }
    }
    // A file that stops early leaves nothing of itself either.
    xbmhost::Bitmap cut(3, 3);
    EXPECT_EQ(xbmtest::module().load(xbmtest::testData("robustness/truncated.xbm"), cut).code,
              FLT_ERR_TEXT);
    EXPECT_EQ(cut.width(), 0);
}

// A bitmap's rows live in blocks of about 1 MiB: rows on both sides of a block's end read and
// write apart, whether made whole or loaded.
TEST(HostLimits, BitmapsOfManyBlocksHoldEveryRow) {
    const int32_t width = 16;        // rows of 2 bytes: 524288 to a block
    const int32_t height = 1048577;  // three blocks, the last of one row
    xbmhost::Bitmap made(width, height);
    for (const int32_t y : {0, 524287, 524288, 1048575, 1048576}) {
        made.setPixel(y % width, y, true);
        EXPECT_TRUE(made.pixel(y % width, y)) << y;
        EXPECT_FALSE(made.pixel((y + 1) % width, y)) << y;
    }
    EXPECT_FALSE(made.pixel(0, 524289));

    const Pixels picture = xbmtest::pattern(width, 3000, 17);
    Pixels tall;
    tall.width = width;
    tall.height = height;
    tall.black.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (size_t i = 0; i < picture.black.size(); ++i) {
        tall.black[i] = picture.black[i];  // the first rows
        tall.black[tall.black.size() - picture.black.size() + i] = picture.black[i];  // the last
    }
    const xbmtest::ScratchDir dir;
    const std::string in = dir.write("tall.xbm", xbmtest::xbmText(tall, "tall"));
    EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), in), tall);
}

}  // namespace
