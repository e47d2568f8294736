// What a small hostile file may cost: each converts or is refused in words, within a few
// seconds of processor time and a modest peak of memory, whatever its header claims or however
// its data makes a reader work. The cost is the child's own, from wait4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"

#if XBM_BOUNDS_JPEG
#include "support/jpeg_maker.h"
#endif
#if XBM_BOUNDS_TIFF
#include "support/tiff_maker.h"
#endif

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's allocator writes every block it hands out, and its runtime makes the program
// many times slower: what a file costs is held in the other builds, and here only its words.
constexpr bool kCostsHeld = false;
#else
constexpr bool kCostsHeld = true;
#endif
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime takes some 35 MiB of its own, and marks a byte of shadow for every
// 8 of an allocation as it is made, whatever of it is then written: 112 MiB for a claim of
// 900 MB. The claims themselves, taken whole, would be 900 MB and more here too.
constexpr uint64_t kMostPeak = 192 * kMiB;
#else
constexpr uint64_t kMostPeak = 64 * kMiB;
#endif
constexpr double kMostCpuSeconds = 2.0;
constexpr size_t kMostFileBytes = 64 * 1024;

#if XBM_BOUNDS_JPEG
// A flat grey progressive JPEG of nearly every scan the format allows one component: the DC
// whole (its refinements would cost a bit a block), then each AC coefficient alone, first at
// the lowest precision and then refined a bit at a time: 694 scans.
std::string manyScanJpeg(uint32_t side) {
    xbmtest::JpegMaking making;
    making.scans.push_back({0, 0, 0, 0});
    constexpr int kLowest = 10;  // the most successive-approximation bits of 8-bit samples
    for (int ss = 1; ss < 64; ++ss) {
        for (int al = kLowest; al >= 0; --al) {
            making.scans.push_back({ss, ss, al == kLowest ? 0 : al + 1, al});
        }
    }
    return xbmtest::flatGreyJpeg(side, side, 200, making);
}

// A grey JPEG of 16 x 16 pixels whose frame header is made to say 60000 x 60000: its data stops
// at the end marker after the first blocks.
std::string stoppedJpeg() {
    std::string out = xbmtest::flatGreyJpeg(16, 16, 100);
    const size_t frame = out.find("\xFF\xC0");
    if (frame == std::string::npos) return {};
    out.replace(frame + 5, 4, "\xEA\x60\xEA\x60");
    return out;
}
#endif

#if XBM_BOUNDS_TIFF
// A TIFF of grey, or of RGB in separate planes, Deflate: in strips of `rows` rows, or with a
// tile width in tiles of it by `rows`.
struct TiffLayout {
    uint32_t width;
    uint32_t height;
    int bits;
    bool planes;
    uint32_t rows;
    uint32_t tileWidth = 0;
};

using xbmtest::TiffRowFill;

std::string tiffOf(const std::string& path, const TiffLayout& layout, const TiffRowFill& fill) {
    return xbmtest::tiffOf(
        path,
        {.width = layout.width,
         .height = layout.height,
         .bits = layout.bits,
         .samples = static_cast<uint16_t>(layout.planes ? 3 : 1),
         .photometric =
             static_cast<uint16_t>(layout.planes ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
         .planarConfig =
             static_cast<uint16_t>(layout.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG),
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .rowsPerStrip = layout.rows,
         .tileWidth = layout.tileWidth},
        fill);
}

// Read in bands: stripes of 64 rows, some tens of KiB for tens or hundreds of M pixels.
std::string stripedTiff(const std::string& path, const TiffLayout& layout) {
    return tiffOf(path, layout, [](uint32_t y, uint16_t s, std::vector<uint8_t>& row) {
        std::fill(row.begin(), row.end(), y / 64 % 2 != 0 ? 0xAA : 0x11 * (s + 1));
    });
}

// A YCbCr TIFF subsampled 2 x 2, Deflate, in strips of `rowsPerStrip` rows: each block's
// samples from its place in the image alone, so that any strips give the same pixels.
std::string ycbcrTiff(const std::string& path, uint32_t width, uint32_t height,
                      uint32_t rowsPerStrip) {
    const uint32_t across = (width + 1) / 2;
    const uint32_t down = (height + 1) / 2;
    const uint32_t perStrip = rowsPerStrip / 2;
    return xbmtest::tiffOfStrips(
        path,
        {.width = width,
         .height = height,
         .samples = 3,
         .photometric = PHOTOMETRIC_YCBCR,
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .rowsPerStrip = rowsPerStrip,
         .subsampling = 2},
        [&](uint32_t strip) {
            const uint32_t rows = std::min(perStrip, down - strip * perStrip);
            std::vector<uint8_t> blocks(size_t{rows} * across * 6);
            for (uint32_t by = 0; by < rows; ++by) {
                const uint32_t y = strip * perStrip + by;
                for (uint32_t bx = 0; bx < across; ++bx) {
                    uint8_t* b = &blocks[(size_t{by} * across + bx) * 6];
                    for (uint32_t i = 0; i < 4; ++i)
                        b[i] = static_cast<uint8_t>(bx * 7 + y * 3 + i * 40);
                    b[4] = static_cast<uint8_t>(128 + (bx & 31));
                    b[5] = static_cast<uint8_t>(128 - (y & 31));
                }
            }
            return blocks;
        });
}
#endif

#if XBM_BOUNDS_JPEG
// A flat grey progressive JPEG of the usual scans.
std::string progressiveJpeg(uint32_t width, uint32_t height) {
    return xbmtest::flatGreyJpeg(width, height, 40, {.progressive = true});
}

// A progressive grey JPEG of 16 x 16 pixels, a few hundred bytes, whose frame header is made
// to say 4375 x 51473: 3519945 blocks, which libjpeg would set aside 430 MiB of
// coefficients for.
std::string claimingJpeg() {
    std::string out = progressiveJpeg(16, 16);
    const size_t frame = out.find("\xFF\xC2");
    if (frame == std::string::npos) return {};
    out.replace(frame + 5, 4, "\xC9\x11\x11\x17");  // height 51473, width 4375
    return out;
}
#endif

void le(std::string& to, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// A run-length coded 8-bit BMP of 30000 x 30000 pixels (900 MB gathered) whose data stops
// after two runs.
std::string rleBmpBomb() {
    const std::string data("\xFF\x01\xFF\x01", 4);
    const uint32_t offset = 14 + 40 + 8;
    std::string bytes = "BM";
    le(bytes, offset + static_cast<uint32_t>(data.size()), 4);
    le(bytes, 0, 4);
    le(bytes, offset, 4);
    for (const uint32_t v : {40u, 30000u, 30000u}) le(bytes, v, 4);
    le(bytes, 1, 2);
    le(bytes, 8, 2);
    for (const uint32_t v : {1u, static_cast<uint32_t>(data.size()), 2835u, 2835u, 2u, 0u}) {
        le(bytes, v, 4);
    }
    le(bytes, 0x00FFFFFFu, 4);
    le(bytes, 0, 4);
    return bytes + data;
}

// A 24-bit BMP, all black.
std::string plainBmp(uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3 + 3) / 4 * 4;
    const std::string data(size_t{stride} * height, '\0');
    std::string bytes = "BM";
    le(bytes, 54 + static_cast<uint32_t>(data.size()), 4);
    le(bytes, 0, 4);
    le(bytes, 54, 4);
    for (const uint32_t v : {40u, width, height}) le(bytes, v, 4);
    le(bytes, 1, 2);
    le(bytes, 24, 2);
    for (const uint32_t v : {0u, static_cast<uint32_t>(data.size()), 2835u, 2835u, 0u, 0u}) {
        le(bytes, v, 4);
    }
    return bytes + data;
}

#if XBM_READ_GIF
// An interlaced GIF frame of 30000 x 30000 pixels (900 MB gathered) whose data stops in its
// first sub-block.
std::string interlacedGifBomb() {
    std::string bytes = "GIF89a";
    le(bytes, 30000, 2);
    le(bytes, 30000, 2);
    bytes += std::string("\x80\0\0\0\0\0\xFF\xFF\xFF,", 10);
    for (const uint32_t v : {0u, 0u, 30000u, 30000u}) le(bytes, v, 2);
    bytes += std::string("\x40\x02\x02\x44\x01", 5);
    return bytes;
}
#endif

#if XBM_READ_WEBP
// A lossless WebP header of 8192 x 8192 pixels (448 MiB claimed with the library's own
// picture) and eight bytes of data.
std::string webpBomb() {
    std::string vp8l = "\x2F";
    le(vp8l, 8191u | (8191u << 14), 4);
    vp8l += std::string(8, '\0');
    std::string chunk = "VP8L";
    le(chunk, static_cast<uint32_t>(vp8l.size()), 4);
    chunk += vp8l;
    std::string bytes = "RIFF";
    le(bytes, static_cast<uint32_t>(4 + chunk.size()), 4);
    return bytes + "WEBP" + chunk;
}
#endif

struct HostileCase {
    const char* what;
    const char* name;  // the file made in the scratch folder, or a device's path
    std::function<std::string(const std::string& path)> make;  // its bytes, at the path
    std::vector<std::string> args;                             // before the input and output names
    const char* output;                                        // the output's name
    int status;
    std::string saying;            // in standard error; empty when converted
    bool onStandardInput = false;  // the input is given as standard input
};

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    // Claims admitted by the budget, so that what they cost is the reader's, not the budget's.
    const std::vector<std::string> admitted = {"--max-memory", "2G"};
    cases.push_back({"a run-length coded BMP of 30000 x 30000 pixels in 66 bytes", "rle.bmp",
                     [](const std::string&) { return rleBmpBomb(); }, admitted, "o.pbm", 1,
                     "the run-length coded BMP data ends early"});
#ifndef _WIN32
    const std::string notAnImage = "not an image file xbm reads (";
    cases.push_back(
        {"/dev/zero, a device of no end", "/dev/zero", nullptr, {}, "o.png", 1, notAnImage});
    cases.push_back(
        {"/dev/zero as standard input", "/dev/zero", nullptr, {}, "o.png", 1, notAnImage, true});
#endif
    cases.push_back({"a BMP on standard input, larger than the budget for its copy",
                     "in.bmp",
                     [](const std::string&) { return plainBmp(100, 100); },
                     {"--max-memory", "16K"},
                     "o.png",
                     1,
                     "standard input: a stream of more than 16 KiB, the limit of the copy xbm "
                     "keeps of a stream to read it (--max-memory)",
                     true});
#if XBM_READ_GIF
    cases.push_back({"an interlaced GIF of 30000 x 30000 pixels in 33 bytes", "frame.gif",
                     [](const std::string&) { return interlacedGifBomb(); }, admitted, "o.pbm", 1,
                     "the GIF image cannot be decoded: Image EOF detected before image "
                     "complete"});
#endif
#if XBM_READ_WEBP
    cases.push_back({"a lossless WebP of 8192 x 8192 pixels in 33 bytes", "claim.webp",
                     [](const std::string&) { return webpBomb(); }, admitted, "o.pbm", 1,
                     "the WebP image cannot be decoded: the data is broken"});
#endif
#if XBM_BOUNDS_JPEG
    cases.push_back({"a progressive JPEG of 694 scans",
                     "scans.jpg",
                     [](const std::string&) { return manyScanJpeg(2048); },
                     {},
                     "o.pbm",
                     1,
                     "the JPEG image cannot be read: it has more than 500 scans, the most xbm "
                     "reads"});
#endif
#if XBM_BOUNDS_JPEG
    cases.push_back({"a JPEG of 60000 x 60000 pixels whose data stops at a marker",
                     "stop.jpg",
                     [](const std::string&) { return stoppedJpeg(); },
                     {},
                     "o.pbm",
                     1,
                     "the JPEG file is damaged: Corrupt JPEG data: premature end of data "
                     "segment"});
#endif
#if XBM_BOUNDS_JPEG
    // Whole, a progressive image holds a bit a block at least: refused, where the budget
    // admits it, before libjpeg sets its coefficients aside, a file or a stream kept as one
    // alike; accepted, the budget is the ceiling.
    const std::string tooFew =
        " bytes are too few for the 3519945 blocks of 8 x 8 samples its header declares, a bit "
        "each at least (--allow-truncated reads what it holds)";
    cases.push_back(
        {"a progressive JPEG claiming 4375 x 51473 pixels", "claim.jpg",
         [](const std::string&) { return claimingJpeg(); }, admitted, "o.pbm", 1,
         "the JPEG file is damaged: its " + std::to_string(claimingJpeg().size()) + tooFew});
    cases.push_back({"the same on standard input", "claim.jpg",
                     [](const std::string&) { return claimingJpeg(); }, admitted, "o.pbm", 1,
                     tooFew, true});
    cases.push_back({"the same accepted as damaged, the budget its ceiling",
                     "claim.jpg",
                     [](const std::string&) { return claimingJpeg(); },
                     {"--allow-truncated", "--max-memory", "64M"},
                     "o.pbm",
                     1,
                     "a progressive JPEG image of 4375 x 51473 pixels needs 430.5 MiB (451446784 "
                     "bytes) of memory, more than the limit of 64 MiB (--max-memory)"});
#endif
#if XBM_BOUNDS_TIFF
    cases.push_back({"a two-bit TIFF of 2048 x 32768 pixels in one strip",
                     "strip.tif",
                     [](const std::string& path) {
                         return stripedTiff(path, {2048, 32768, 2, false, 32768});
                     },
                     {},
                     "o.pbm",
                     0,
                     ""});
    cases.push_back({"an RGB TIFF of 2048 x 5120 pixels in planes, in one strip",
                     "planes.tif",
                     [](const std::string& path) {
                         return stripedTiff(path, {2048, 5120, 8, true, 5120});
                     },
                     {},
                     "o.pbm",
                     0,
                     ""});
    // Bands of 2048 rows had been cut from each row of tiles, and all its tiles
    // decoded again for each; and a band was as large as 64 MiB. One bit a pixel is read as
    // scanlines now, two on the band path.
    cases.push_back({"a two-bit TIFF of 8192 x 8192 pixels in tiles as tall",
                     "tiles2.tif",
                     [](const std::string& path) {
                         return stripedTiff(path, {8192, 8192, 2, false, 8192, 1024});
                     },
                     {},
                     "o.pbm",
                     0,
                     ""});
    cases.push_back({"a one-bit TIFF of 8192 x 4096 pixels in tiles as tall",
                     "tiles.tif",
                     [](const std::string& path) {
                         return stripedTiff(path, {8192, 4096, 1, false, 4096, 1024});
                     },
                     {},
                     "o.pbm",
                     0,
                     ""});
#endif
    return cases;
}

TEST(Bounds, EveryHostileFileIsRefusedInWordsAtLittleCost) {
    const xbmtest::ScratchDir dir;
    // The copy a stream is kept in goes here, to be seen gone.
    const std::string scratch = dir.path() + "/scratch";
    fs::create_directories(xbmtest::fsPath(scratch));
    for (const HostileCase& c : hostileCases()) {
        std::string input = c.name;
        if (c.make) {
            input = dir.path() + "/" + c.name;
            const std::string bytes = c.make(input);
            ASSERT_GT(bytes.size(), 0u) << c.what;
            ASSERT_LT(bytes.size(), kMostFileBytes) << c.what;
            dir.write(c.name, bytes);
        }
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.onStandardInput ? "-" : input);
        args.push_back(dir.path() + "/" + c.output);
        xbmtest::RunOptions options;
        if (c.onStandardInput) options.input = input;
        options.environment = {{"TMPDIR", scratch}, {"TMP", scratch}, {"TEMP", scratch}};
        const xbmtest::RunResult run = xbmtest::runXbmWith(args, options);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        if (c.saying.empty()) {
            EXPECT_EQ(run.err, "") << c.what;
            EXPECT_TRUE(fs::exists(xbmtest::fsPath(dir.path() + "/" + c.output))) << c.what;
        } else {
            EXPECT_NE(run.err.find(c.saying), std::string::npos)
                << c.what << ": have '" << run.err << "', want '" << c.saying << "'";
            EXPECT_FALSE(fs::exists(xbmtest::fsPath(dir.path() + "/" + c.output))) << c.what;
        }
        if (kCostsHeld) {
#ifndef _WIN32
            EXPECT_GT(run.peakBytes, 0u) << c.what;
            EXPECT_LT(run.cpuSeconds, kMostCpuSeconds) << c.what;
#endif
            EXPECT_LT(run.peakBytes, kMostPeak) << c.what << ": " << run.peakBytes / kMiB << " MiB";
        }
        EXPECT_TRUE(fs::is_empty(xbmtest::fsPath(scratch))) << c.what;
        std::printf("%-50s %6.2f s %5llu MiB\n", c.what, run.cpuSeconds,
                    static_cast<unsigned long long>(run.peakBytes / kMiB));
    }
}

#if XBM_BOUNDS_JPEG
// A progressive JPEG of 12000 x 12000 pixels holds 288 MB of coefficients: more than libjpeg's
// own ceiling of the 32-bit build, within it elsewhere. Only the budget decides.
TEST(Bounds, TheBudgetIsTheOneLimitOfAProgressiveJpeg) {
    const xbmtest::ScratchDir dir;
    dir.write("big.jpg", progressiveJpeg(12000, 12000));
    struct Case {
        const char* budget;
        int status;
        std::string saying;
    };
    const Case cases[] = {
        {"1G", 0, ""},
        {"128M", 1,
         "a progressive JPEG image of 12000 x 12000 pixels needs 274.6 MiB (288000000 bytes) of "
         "memory, more than the limit of 128 MiB (--max-memory)"},
    };
    for (const Case& c : cases) {
        const xbmtest::RunResult run =
            xbmtest::runXbm({"convert", "--max-memory", c.budget, dir.path() + "/big.jpg",
                             dir.path() + "/o" + c.budget + ".pbm"});
        EXPECT_EQ(run.status, c.status) << c.budget << "\n" << run.err;
        if (c.saying.empty()) {
            EXPECT_EQ(run.err, "") << c.budget;
        } else {
            EXPECT_NE(run.err.find(c.saying), std::string::npos) << c.budget << ": " << run.err;
        }
    }
    const std::string out = xbmtest::readFile(dir.path() + "/o1G.pbm");
    EXPECT_EQ(out.substr(0, 15), "P4\n12000 12000\n");
    EXPECT_EQ(out.size(), 15u + 1500u * 12000u);
}
#endif

#if XBM_BOUNDS_TIFF
// A strip cut into bands is read as the same image in small strips: each band of a subsampled
// image begins at a row of whole blocks.
TEST(Bounds, ATiffInOneStripReadsAsInStripsOfTwoRows) {
    const xbmtest::ScratchDir dir;
    struct Case {
        uint32_t width;
        uint32_t height;
    };
    // Bands of 4 MiB cut the first strip; the second fits one band.
    for (const Case c : {Case{4097, 9001}, Case{1001, 777}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_FALSE(ycbcrTiff(dir.path() + "/one" + size + ".tif", c.width, c.height,
                               c.height + c.height % 2)
                         .empty());
        ASSERT_FALSE(ycbcrTiff(dir.path() + "/two" + size + ".tif", c.width, c.height, 2).empty());
        for (const char* name : {"one", "two"}) {
            const std::string stem = dir.path() + "/" + name + size;
            const xbmtest::RunResult run =
                xbmtest::runXbm({"convert", stem + ".tif", stem + ".pbm"});
            EXPECT_EQ(run.status, 0) << stem << "\n" << run.err;
        }
        EXPECT_EQ(xbmtest::readFile(dir.path() + "/one" + size + ".pbm"),
                  xbmtest::readFile(dir.path() + "/two" + size + ".pbm"))
            << size;
    }
}

// Tiles taller than a band, the last across and down cut by the image's edges, read as the
// same image in strips of two rows: every pixel of a pattern in its place, grey and in planes,
// on the band path and as scanlines.
TEST(Bounds, TallTilesReadAsStripsOfTwoRows) {
    const xbmtest::ScratchDir dir;
    // Bands of 4 MiB at four bytes a pixel: 349 rows of 3001, six to a row of tiles.
    const TiffRowFill pattern = [](uint32_t y, uint16_t s, std::vector<uint8_t>& row) {
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>((i / 3 + y / 5 + s) % 7 * 37 + (y % 3) * 0x55);
        }
    };
    struct Case {
        const char* what;
        int bits;
        bool planes;
    };
    // Two bits and planes on the band path, one and sixteen bits read as scanlines.
    for (const Case c : {Case{"two-bit grey", 2, false}, Case{"RGB in planes", 8, true},
                         Case{"one-bit grey", 1, false}, Case{"16-bit grey", 16, false}}) {
        const std::string tiles = dir.path() + "/tiles.tif";
        const std::string strips = dir.path() + "/strips.tif";
        ASSERT_FALSE(tiffOf(tiles, {3001, 2500, c.bits, c.planes, 2048, 1024}, pattern).empty());
        ASSERT_FALSE(tiffOf(strips, {3001, 2500, c.bits, c.planes, 2}, pattern).empty());
        for (const std::string& in : {tiles, strips}) {
            const xbmtest::RunResult run = xbmtest::runXbm({"convert", in, in + ".pbm"});
            ASSERT_EQ(run.status, 0) << c.what << ": " << in << "\n" << run.err;
        }
        const std::string want = xbmtest::readFile(strips + ".pbm");
        EXPECT_EQ(xbmtest::readFile(tiles + ".pbm"), want) << c.what;
        // Black and white both, so that misplaced pixels show.
        const size_t black = xbmtest::readPbm(strips + ".pbm").count();
        EXPECT_GT(black, 3001u * 2500u / 5) << c.what;
        EXPECT_LT(black, 3001u * 2500u * 4 / 5) << c.what;
    }
}
#endif

}  // namespace
