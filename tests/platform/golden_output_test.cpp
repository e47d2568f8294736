// The same images saved by every build give the same bytes: the files under golden/ were
// written by the Linux build, and each platform's build compares its own output with them and
// reads them back to the same pixels.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "support/fixtures.h"
#include "xbmfilter/filterhost.h"

namespace {

struct GoldenCase {
    const char* file;  // also decides the identifiers
    int32_t width;
    int32_t height;
    bool zeroIsBlack;  // the save then inverts every byte
    std::function<bool(int32_t, int32_t)> pixel;
};

const GoldenCase kCases[] = {
    {"pattern 37x11.xbm", 37, 11, false,
     [](int32_t x, int32_t y) { return x == y || (x * 7 + y * 13) % 5 == 0; }},
    {"inverted.xbm", 16, 3, true, [](int32_t x, int32_t y) { return (x + y) % 3 == 0; }},
    {"wide.xbm", 203, 2, false, [](int32_t x, int32_t y) { return ((x >> y) & 1) != 0; }},
    {"dot.xbm", 1, 1, false, [](int32_t, int32_t) { return true; }},
};

// CTest lists each case by its file, not by the bytes of the record.
[[maybe_unused]] void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.file; }

xbmhost::Bitmap imageOf(const GoldenCase& c) {
    xbmhost::Bitmap bitmap(c.width, c.height);
    if (c.zeroIsBlack) {
        bitmap.palette[0] = 0x00000000u;
        bitmap.palette[1] = 0x00FFFFFFu;
    }
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) bitmap.setPixel(x, y, c.pixel(x, y));
    }
    return bitmap;
}

std::string goldenPath(const char* file) { return std::string(XBM_GOLDEN_DIR) + "/" + file; }

// Where the first difference lies, for a message that shows the fault.
std::string firstDifference(const std::string& have, const std::string& want) {
    size_t at = 0;
    while (at < have.size() && at < want.size() && have[at] == want[at]) ++at;
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(have.size()) +
           " written, " + std::to_string(want.size()) + " golden";
}

class GoldenOutput : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutput, SavedBytesEqualTheGoldenFile) {
    const GoldenCase& c = GetParam();
    auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    xbmtest::ScratchDir dir;
    const std::string out = dir.path() + "/" + c.file;
    const xbmhost::Status saved = module.save(out, imageOf(c));
    ASSERT_TRUE(saved.ok()) << c.file << ": " << saved.message;
    const std::string have = xbmtest::readFile(out);

    // Refreshing the golden files after a deliberate change of the writer, from the Linux build.
    if (const char* refresh = std::getenv("XBM_GOLDEN_REFRESH_DIR"); refresh && *refresh) {
        std::ofstream(std::string(refresh) + "/" + c.file, std::ios::binary) << have;
        GTEST_SKIP() << "written to " << refresh;
    }
    const std::string want = xbmtest::readFile(goldenPath(c.file));
    ASSERT_FALSE(want.empty()) << "no golden file " << goldenPath(c.file);
    EXPECT_EQ(have, want) << c.file << ": " << firstDifference(have, want);
}

TEST_P(GoldenOutput, GoldenFileLoadsToTheSamePixels) {
    const GoldenCase& c = GetParam();
    auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    xbmhost::Bitmap loaded;
    const xbmhost::Status status = module.load(goldenPath(c.file), loaded);
    ASSERT_TRUE(status.ok()) << c.file << ": " << status.message;
    ASSERT_EQ(loaded.width(), c.width) << c.file;
    ASSERT_EQ(loaded.height(), c.height) << c.file;
    // A loaded XBM image always has 1 for black.
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            const bool black = c.pixel(x, y) != c.zeroIsBlack;
            ASSERT_EQ(loaded.pixel(x, y), black)
                << c.file << " pixel (" << x << ", " << y << "): have " << loaded.pixel(x, y)
                << ", want " << black;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, GoldenOutput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                             std::string name;
                             for (const char* p = param.param.file; *p != '.'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
