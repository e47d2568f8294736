// Pictures turned upright as their Orientation tag says: a JPEG's EXIF block (APP1) and a TIFF's
// tag, each of the eight values, through xbm's own conversion, batch and view, against a table
// of what a person sees, written out by hand from the tag's definition; and the EXIF block's
// reader over blocks of every malformed kind. The files are made here by libjpeg and libtiff,
// of flat blocks that every encoding keeps exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "formats/exif.h"
#include "support/fixtures.h"

#if XBM_ORIENT_JPEG
#include "support/jpeg_maker.h"
#endif
#if XBM_ORIENT_TIFF
#include "support/tiff_maker.h"
#endif

namespace {

using xbmtest::Pixels;

#if XBM_ORIENT_JPEG || XBM_ORIENT_TIFF
// The side of a block of the pictures, in pixels: a JPEG's 8 x 8 blocks stay flat at half
// the size too.
constexpr int32_t kBlock = 16;

// The picture as stored, in blocks, 1 black: no two of its eight turns and mirrorings alike.
const std::vector<std::string> kStored = {"110", "100"};

struct Seen {
    uint16_t orientation;
    std::vector<std::string> blocks;  // what a viewer shows of kStored so tagged
};

// From the tag's definition: where the stored first row and first column lie in the picture
// as it is seen.
const std::vector<Seen> kSeen = {
    {1, {"110", "100"}},      // row 0 at the top, column 0 on the left
    {2, {"011", "001"}},      // row 0 at the top, column 0 on the right
    {3, {"001", "011"}},      // row 0 at the bottom, column 0 on the right
    {4, {"100", "110"}},      // row 0 at the bottom, column 0 on the left
    {5, {"11", "10", "00"}},  // row 0 on the left, column 0 at the top
    {6, {"11", "01", "00"}},  // row 0 on the right, column 0 at the top
    {7, {"00", "01", "11"}},  // row 0 on the right, column 0 at the bottom
    {8, {"00", "10", "11"}},  // row 0 on the left, column 0 at the bottom
};

Pixels ofBlocks(const std::vector<std::string>& blocks, int32_t block) {
    Pixels p;
    p.width = static_cast<int32_t>(blocks[0].size()) * block;
    p.height = static_cast<int32_t>(blocks.size()) * block;
    p.black.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            p.black[static_cast<size_t>(y) * static_cast<size_t>(p.width) +
                    static_cast<size_t>(x)] =
                blocks[static_cast<size_t>(y / block)][static_cast<size_t>(x / block)] == '1';
        }
    }
    return p;
}

// Grey samples of a picture: 0 black, 255 white.
std::vector<uint8_t> greyOf(const Pixels& p) {
    std::vector<uint8_t> grey(p.black.size());
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = p.black[i] != 0 ? 0 : 255;
    return grey;
}

#endif

void put16(std::string& to, uint32_t v, bool big) {
    const auto hi = static_cast<char>((v >> 8) & 0xFF);
    const auto lo = static_cast<char>(v & 0xFF);
    to += big ? std::string{hi, lo} : std::string{lo, hi};
}

void put32(std::string& to, uint32_t v, bool big) {
    put16(to, big ? v >> 16 : v & 0xFFFF, big);
    put16(to, big ? v & 0xFFFF : v >> 16, big);
}

// An APP1 payload of EXIF: IFD0 with a camera's Make before the Orientation, as cameras
// write them; `count` entries claimed (0: as many as there are).
std::string exifBlock(uint32_t orientation, bool bigEndian, uint32_t count = 0, uint32_t type = 3) {
    std::string b("Exif\0\0", 6);
    b += bigEndian ? "MM" : "II";
    put16(b, 42, bigEndian);
    put32(b, 8, bigEndian);
    put16(b, count != 0 ? count : 2, bigEndian);
    put16(b, 0x010F, bigEndian);  // Make, ASCII, 4 bytes in the entry
    put16(b, 2, bigEndian);
    put32(b, 4, bigEndian);
    b += std::string("cam\0", 4);
    put16(b, 0x0112, bigEndian);
    put16(b, type, bigEndian);
    put32(b, 1, bigEndian);
    put16(b, orientation, bigEndian);
    put16(b, 0, bigEndian);
    put32(b, 0, bigEndian);  // no IFD1
    return b;
}

TEST(ExifOrientation, ReadsIfd0sOrientationAndTakesAnythingMalformedAsOne) {
    struct Case {
        const char* what;
        std::string block;
        uint32_t want;
    };
    std::vector<Case> cases;
    for (uint32_t v = 1; v <= 8; ++v) {
        cases.push_back({"little-endian", exifBlock(v, false), v});
        cases.push_back({"big-endian", exifBlock(v, true), v});
    }
    const std::string six = exifBlock(6, false);
    cases.push_back({"0, outside 1 to 8", exifBlock(0, false), 1});
    cases.push_back({"9, outside 1 to 8", exifBlock(9, true), 1});
    cases.push_back({"65535, outside 1 to 8", exifBlock(65535, false), 1});
    cases.push_back({"a LONG, not a SHORT", exifBlock(6, false, 0, 4), 1});
    cases.push_back({"more entries claimed than the block holds", exifBlock(6, false, 3), 1});
    cases.push_back({"a count of 60000 entries", exifBlock(6, true, 60000), 1});
    cases.push_back({"cut inside the Orientation entry", six.substr(0, six.size() - 8), 1});
    cases.push_back({"cut inside the header", six.substr(0, 11), 1});
    cases.push_back({"the prefix alone", six.substr(0, 6), 1});
    cases.push_back({"nothing", std::string(), 1});
    cases.push_back({"another prefix", "Exig" + six.substr(4), 1});
    cases.push_back({"neither II nor MM", six.substr(0, 6) + "IM" + six.substr(8), 1});
    cases.push_back({"not 42", six.substr(0, 8) + std::string("\x2b\0", 2) + six.substr(10), 1});
    std::string far = six;
    far[10] = '\xff';  // IFD0 at 0xff000008: past the end
    far[13] = '\xff';
    cases.push_back({"IFD0 past the end", far, 1});
    std::string inHeader = six;
    inHeader[10] = 4;  // IFD0 inside the header
    cases.push_back({"IFD0 inside the header", inHeader, 1});
    for (const Case& c : cases) {
        // A heap block of exactly its size, so that a read past it is the sanitizers' to see.
        std::vector<unsigned char> bytes(c.block.begin(), c.block.end());
        EXPECT_EQ(xbmcli::exifOrientation(bytes.empty() ? nullptr : bytes.data(), bytes.size()),
                  c.want)
            << c.what;
    }
}

#if XBM_ORIENT_JPEG
// A grey JPEG of the picture, at the best quality, with `app1` as an APP1 segment when given.
std::string jpegOf(const Pixels& p, const std::string& app1) {
    xbmtest::JpegMaking making{.quality = 100};
    // An XMP packet first, as some writers put one: also APP1, and not EXIF.
    making.app1.emplace_back("http://ns.adobe.com/xap/1.0/\0<x/>", 34);
    if (!app1.empty()) making.app1.push_back(app1);
    const std::vector<uint8_t> grey = greyOf(p);
    const auto width = static_cast<size_t>(p.width);
    return xbmtest::greyJpeg(
        static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height),
        [&](uint32_t y, std::vector<uint8_t>& row) {
            std::copy_n(grey.begin() + static_cast<std::ptrdiff_t>(y * width), width, row.begin());
        },
        making);
}
#endif

#if XBM_ORIENT_TIFF
enum class TiffForm { bilevel, greyStrips, greyTiles };

// A TIFF of the picture with the Orientation tag: one bit a pixel or 8, in strips, or in
// Deflate tiles (which libtiff's RGBA interface reads).
void writeTiff(const std::string& path, const Pixels& p, uint16_t orientation, TiffForm form) {
    const bool bilevel = form == TiffForm::bilevel;
    const bool tiles = form == TiffForm::greyTiles;
    const std::vector<uint8_t> grey = greyOf(p);
    const auto width = static_cast<size_t>(p.width);
    const std::string file = xbmtest::tiffOf(
        path,
        {.width = static_cast<uint32_t>(p.width),
         .height = static_cast<uint32_t>(p.height),
         .bits = bilevel ? 1 : 8,
         .planarConfig = PLANARCONFIG_CONTIG,
         .compression = static_cast<uint16_t>(tiles ? COMPRESSION_ADOBE_DEFLATE : 0),
         .rowsPerStrip = tiles ? 16u : 8u,
         .tileWidth = tiles ? 16u : 0u,
         .orientation = orientation},
        [&](uint32_t y, uint16_t, std::vector<uint8_t>& row) {
            const uint8_t* line = grey.data() + y * width;
            if (!bilevel) {
                std::copy_n(line, width, row.begin());
                return;
            }
            std::fill(row.begin(), row.end(), 0);
            for (size_t x = 0; x < width; ++x) {
                if (line[x] != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        });
    ASSERT_FALSE(file.empty());
}
#endif

#if XBM_ORIENT_JPEG || XBM_ORIENT_TIFF
// Converts `in` to PBM with `options` and reads what was written.
Pixels converted(const xbmtest::ScratchDir& dir, const std::string& in,
                 const std::vector<std::string>& options) {
    const std::string out = dir.path() + "/out.pbm";
    std::filesystem::remove(out);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    const xbmtest::RunResult r = xbmtest::runXbm(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (r.status != 0) return {};
    return xbmtest::readPbm(out);
}

void expectPixels(const Pixels& have, const Pixels& want, const std::string& what) {
    EXPECT_TRUE(have == want) << what << ": " << xbmtest::describeDifference(have, want);
}
#endif

// The help's words as one line, however they are wrapped.
std::string unwrapped(const std::string& text) {
    std::string one;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n') {
            blank = true;
            continue;
        }
        if (blank && !one.empty()) one += ' ';
        blank = false;
        one += c;
    }
    return one;
}

TEST(CliOrient, TheHelpPutsTheTurnUprightFirst) {
    const xbmtest::RunResult convert = xbmtest::runXbm({"convert", "--help"});
    ASSERT_EQ(convert.status, 0);
    const std::string help = unwrapped(convert.out);
    EXPECT_NE(help.find("in this order: turned upright as its file's Orientation tag says "
                        "(unless --no-auto-orient), laid on the --background"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("--no-auto-orient Keep the rows in the order the file stores them."),
              std::string::npos);
    const xbmtest::RunResult view = xbmtest::runXbm({"view", "--help"});
    EXPECT_NE(unwrapped(view.out).find("--no-auto-orient As for convert"), std::string::npos)
        << view.out;
}

#if XBM_ORIENT_JPEG
TEST(CliOrient, JpegExifOrientationTurnsThePictureUprightFirst) {
    XBM_NOT_ON_WINDOWS("its JPEG files are made by the build machine's libjpeg");
    xbmtest::ScratchDir dir;
    const Pixels stored = ofBlocks(kStored, kBlock);
    for (const Seen& s : kSeen) {
        for (const bool big : {false, true}) {
            const std::string what = "Orientation " + std::to_string(s.orientation) +
                                     (big ? ", big-endian" : ", little-endian");
            const std::string in =
                dir.write("o.jpg", jpegOf(stored, exifBlock(s.orientation, big)));
            const Pixels seen = ofBlocks(s.blocks, kBlock);
            expectPixels(converted(dir, in, {}), seen, what);
            expectPixels(converted(dir, in, {"--no-auto-orient"}), stored,
                         what + ", --no-auto-orient");
            // Prepared: the resize is of the picture seen, decoded at half its size first.
            expectPixels(converted(dir, in, {"--resize", "50%"}), ofBlocks(s.blocks, kBlock / 2),
                         what + ", --resize 50%");
            expectPixels(converted(dir, in, {"--resize", "50%", "--no-auto-orient"}),
                         ofBlocks(kStored, kBlock / 2), what + ", --resize 50%, --no-auto-orient");
        }
    }
}

TEST(CliOrient, TheAskedTurnsFollowTheTurnUpright) {
    XBM_NOT_ON_WINDOWS("its JPEG files are made by the build machine's libjpeg");
    xbmtest::ScratchDir dir;
    const Pixels stored = ofBlocks(kStored, kBlock);
    const std::string six = dir.write("six.jpg", jpegOf(stored, exifBlock(6, false)));
    // Seen as 6 says, then turned clockwise: half a turn from the stored rows, as 3 shows them.
    expectPixels(converted(dir, six, {"--rotate", "90"}), ofBlocks(kSeen[2].blocks, kBlock),
                 "Orientation 6, --rotate 90");
    // Seen as 6 says, then mirrored left to right: as 5 shows them.
    expectPixels(converted(dir, six, {"--flop"}), ofBlocks(kSeen[4].blocks, kBlock),
                 "Orientation 6, --flop");
    // --rotate turns the stored rows alone under --no-auto-orient.
    expectPixels(converted(dir, six, {"--rotate", "90", "--no-auto-orient"}),
                 ofBlocks(kSeen[5].blocks, kBlock), "Orientation 6, --rotate 90, --no-auto-orient");
    // Padded to a box after the turn upright: the picture seen, 32 x 48, in the middle of 64.
    const Pixels padded = converted(dir, six, {"--extent", "32x64"});
    Pixels want = ofBlocks({"00", "11", "01", "00", "00"}, kBlock);  // 32 x 80, cut to 64
    want.height = 64;
    want.black.assign(want.black.begin() + 8 * 32, want.black.begin() + 72 * 32);
    expectPixels(padded, want, "Orientation 6, --extent 32x64");
}

TEST(CliOrient, AJpegOnStandardInputTurnsToo) {
    XBM_NOT_ON_WINDOWS("its JPEG files are made by the build machine's libjpeg");
    xbmtest::ScratchDir dir;
    const std::string in =
        dir.write("eight.jpg", jpegOf(ofBlocks(kStored, kBlock), exifBlock(8, true)));
    const std::string out = dir.path() + "/out.pbm";
    xbmtest::RunOptions options;
    options.input = in;
    const xbmtest::RunResult r = xbmtest::runXbmWith({"convert", "-", out}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    expectPixels(xbmtest::readPbm(out), ofBlocks(kSeen[7].blocks, kBlock), "standard input");
}

TEST(CliOrient, UnusableTagsAndBlocksKeepTheStoredRows) {
    XBM_NOT_ON_WINDOWS("its JPEG files are made by the build machine's libjpeg");
    xbmtest::ScratchDir dir;
    const Pixels stored = ofBlocks(kStored, kBlock);
    const std::vector<std::pair<const char*, std::string>> blocks = {
        {"no EXIF", ""},
        {"Orientation 0", exifBlock(0, false)},
        {"Orientation 9", exifBlock(9, true)},
        {"Orientation 65535", exifBlock(65535, false)},
        {"a count past the block", exifBlock(6, false, 40)},
        {"a block cut short", exifBlock(6, true).substr(0, 20)},
    };
    for (const auto& [what, block] : blocks) {
        const std::string in = dir.write("u.jpg", jpegOf(stored, block));
        expectPixels(converted(dir, in, {}), stored, what);
        expectPixels(converted(dir, in, {"--dither", "ordered"}), stored,
                     std::string(what) + ", prepared");
    }
}

TEST(CliOrient, TheTurnUprightIsHeldToTheMemoryBudget) {
    XBM_NOT_ON_WINDOWS("its JPEG files are made by the build machine's libjpeg");
    xbmtest::ScratchDir dir;
    const Pixels stored = ofBlocks(kStored, kBlock);  // 48 x 32: 1536 bytes gathered
    const std::string six = dir.write("six.jpg", jpegOf(stored, exifBlock(6, false)));
    const std::string out = dir.path() + "/out.pbm";
    for (const std::vector<std::string>& prepared :
         {std::vector<std::string>{}, std::vector<std::string>{"--dither", "atkinson"}}) {
        std::vector<std::string> args = {"convert", "--max-memory", "1K"};
        args.insert(args.end(), prepared.begin(), prepared.end());
        args.insert(args.end(), {six, out});
        const xbmtest::RunResult r = xbmtest::runXbm(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("turning upright (Orientation 6; --no-auto-orient keeps the stored "
                             "order) an image of 48 x 32 pixels needs 1.5 KiB"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("(--max-memory)"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // What holds no whole picture: the stored rows, a mirror left to right (2), and the turn of
    // a picture decoded at half its size for a resize (384 bytes).
    expectPixels(converted(dir, six, {"--max-memory", "1K", "--no-auto-orient"}), stored,
                 "--no-auto-orient");
    const std::string two = dir.write("two.jpg", jpegOf(stored, exifBlock(2, true)));
    expectPixels(converted(dir, two, {"--max-memory", "1K"}), ofBlocks(kSeen[1].blocks, kBlock),
                 "Orientation 2");
    expectPixels(converted(dir, six, {"--max-memory", "1K", "--resize", "50%"}),
                 ofBlocks(kSeen[5].blocks, kBlock / 2), "Orientation 6, --resize 50%");
}

std::string fileName(uint16_t orientation) {
    std::string name = "o";
    name += std::to_string(orientation);
    return name;
}

TEST(CliOrient, BatchesAndTheViewTurnAsConvertDoes) {
    XBM_NOT_ON_WINDOWS("its JPEG files are made by the build machine's libjpeg");
    xbmtest::ScratchDir dir;
    const Pixels stored = ofBlocks(kStored, kBlock);
    std::filesystem::create_directories(dir.path() + "/in");
    for (const Seen& s : kSeen) {
        dir.write("in/" + fileName(s.orientation) + ".jpg",
                  jpegOf(stored, exifBlock(s.orientation, false)));
    }
    const xbmtest::RunResult batch =
        xbmtest::runXbm({"convert", "--to", "pbm", "--out-dir", dir.path() + "/out", "-q", "-r",
                         dir.path() + "/in"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const Seen& s : kSeen) {
        const std::string name = fileName(s.orientation);
        expectPixels(xbmtest::readPbm(dir.path() + "/out/" + name + ".pbm"),
                     ofBlocks(s.blocks, kBlock), "batch, " + name);
    }
    // The view of a turned picture is the view of the picture seen.
    for (const Seen& s : kSeen) {
        const std::string name = fileName(s.orientation);
        const std::string seen =
            dir.write(name + ".pbm", xbmtest::pbmBytes(ofBlocks(s.blocks, kBlock)));
        const std::string storedPbm = dir.write("stored.pbm", xbmtest::pbmBytes(stored));
        const std::string jpeg = dir.path() + "/in/" + name + ".jpg";
        const xbmtest::RunResult have = xbmtest::runXbm({"view", "--width", "60", jpeg});
        const xbmtest::RunResult want = xbmtest::runXbm({"view", "--width", "60", seen});
        ASSERT_EQ(have.status, 0) << have.err;
        EXPECT_EQ(have.out, want.out) << name;
        const xbmtest::RunResult kept =
            xbmtest::runXbm({"view", "--width", "60", "--no-auto-orient", jpeg});
        EXPECT_EQ(kept.out, xbmtest::runXbm({"view", "--width", "60", storedPbm}).out) << name;
    }
}
#endif

#if XBM_ORIENT_TIFF
TEST(CliOrient, TiffOrientationTurnsThePictureUprightFirst) {
    XBM_NOT_ON_WINDOWS("its TIFF files are made by the build machine's libtiff");
    xbmtest::ScratchDir dir;
    const Pixels stored = ofBlocks(kStored, kBlock);
    const std::vector<std::pair<TiffForm, const char*>> forms = {
        {TiffForm::bilevel, "bilevel"},
        {TiffForm::greyStrips, "grey in strips"},
        {TiffForm::greyTiles, "grey in tiles"}};
    for (const auto& [form, formName] : forms) {
        for (const Seen& s : kSeen) {
            const std::string what =
                std::string(formName) + ", Orientation " + std::to_string(s.orientation);
            const std::string in = dir.path() + "/o.tif";
            writeTiff(in, stored, s.orientation, form);
            expectPixels(converted(dir, in, {}), ofBlocks(s.blocks, kBlock), what);
            expectPixels(converted(dir, in, {"--no-auto-orient"}), stored,
                         what + ", --no-auto-orient");
            expectPixels(converted(dir, in, {"--resize", "50%"}), ofBlocks(s.blocks, kBlock / 2),
                         what + ", --resize 50%");
        }
    }
}
#endif

}  // namespace
