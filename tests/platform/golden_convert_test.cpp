// A file of each format a library reads, converted by every build to the same XBM bytes: the
// files under golden/converted/ were written by the Linux build with Debian's libraries, and
// the Windows builds, whose libraries are compiled from the same sources for mingw, must write
// them byte for byte. Error diffusion carries every grey level into the bits that follow, so a
// decoder that differs by one step shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"

namespace {

struct ConvertCase {
    const char* seed;  // under fuzz/corpus; its last part names the golden file
    bool built;        // whether this build reads the format
};

const ConvertCase kCases[] = {
    {"jpeg/jpeg_colour", XBM_READ_JPEG != 0},  {"jpeg/jpeg_progressive", XBM_READ_JPEG != 0},
    {"jpeg/jpeg_cmyk", XBM_READ_JPEG != 0},    {"gif/gif_plain", XBM_READ_GIF != 0},
    {"gif/gif_interlaced", XBM_READ_GIF != 0}, {"tiff/tiff_g4", XBM_READ_TIFF != 0},
    {"tiff/tiff_jpeg", XBM_READ_TIFF != 0},    {"tiff/tiff_zip_predictor", XBM_READ_TIFF != 0},
    {"webp/webp_lossy", XBM_READ_WEBP != 0},   {"webp/webp_lossless_alpha", XBM_READ_WEBP != 0},
};

std::string baseName(const char* seed) {
    const std::string s(seed);
    return s.substr(s.find('/') + 1);
}

// CTest lists each case by its seed, not by the bytes of the record.
[[maybe_unused]] void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.seed; }

class GoldenConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(GoldenConvert, ConvertedBytesEqualTheGoldenFile) {
    const ConvertCase& c = GetParam();
    if (!c.built) GTEST_SKIP() << "this build does not read " << c.seed;
    xbmtest::ScratchDir dir;
    const std::string file = baseName(c.seed) + ".xbm";
    const std::string out = dir.path() + "/" + file;
    const auto run = xbmtest::runXbm({"convert", "--dither", "floyd-steinberg",
                                      std::string(XBM_SOURCE_DIR "/fuzz/corpus/") + c.seed, out});
    ASSERT_EQ(run.status, 0) << c.seed << ": " << run.err;
    const std::string have = xbmtest::readFile(out);

    // Refreshing the golden files after a deliberate change, from the Linux build.
    if (const char* refresh = std::getenv("XBM_GOLDEN_REFRESH_DIR"); refresh && *refresh) {
        std::ofstream(std::string(refresh) + "/converted/" + file, std::ios::binary) << have;
        GTEST_SKIP() << "written to " << refresh;
    }
    const std::string golden = std::string(XBM_GOLDEN_DIR "/converted/") + file;
    const std::string want = xbmtest::readFile(golden);
    ASSERT_FALSE(want.empty()) << "no golden file " << golden;
    EXPECT_EQ(have, want) << c.seed;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GoldenConvert, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConvertCase>& param) {
                             return baseName(param.param.seed);
                         });

}  // namespace
