// Inputs on which the readers part ways, each with what our module and every peer make of it.
// Where the module differs, it does so on purpose: it reads C text by the format's own rules
// (a define anywhere on a line, numbers in any C base, the array the defines name) and refuses
// text it cannot read safely. The peers' columns were found by running them.
#include <gtest/gtest.h>

#include <iostream>

#include "interop/peers.h"
#include "support/fixtures.h"
#include "support/xbm_inputs.h"

namespace {

using interop::difference;
using interop::Image;
using interop::Reading;

// A missing peer fails the test and is named in the message, rather than being skipped. ASSERT_EQ
// returns from the calling function, so this belongs directly in a test body.
#define REQUIRE_PEERS() ASSERT_EQ(interop::missingPeers(), "")

// What a reader made of a file, judged against the picture the file means and not against another
// reader's result.
enum class Seen {
    Same,     // read, with the pixels the file means
    Other,    // read, with other pixels or another size
    Refused,  // refused the file
};

const char* seenName(Seen seen) {
    switch (seen) {
        case Seen::Same:
            return "same pixels";
        case Seen::Other:
            return "other pixels";
        case Seen::Refused:
            return "refused";
    }
    // The switch has no default, so a compiler can warn when an enumerator is added without a
    // name; only a value outside the enumeration gets here.
    return "?";
}

// One row of the table. The column for our module counts only when the load code is success and
// was expected to be; for a refused input the code in the shared table is the whole expectation.
struct Case {
    const char* input;  // its name in the shared table, which holds the text and our codes
    Seen ours;          // when our module reads it
    Seen libX11, xbmtopbm, magick, pillow;
    const Image* image;  // what the file means
};

// Builds a blank picture and sets the listed (x, y) pixels to 1, which is ink.
Image inkAt(int32_t width, int32_t height,
            std::initializer_list<std::pair<int32_t, int32_t>> dots) {
    Image image(width, height);
    for (auto [x, y] : dots) image.set(x, y, 1);
    return image;
}

// Opposite corners, so that a mirrored or upside-down reading differs. XBM puts the leftmost pixel
// in the lowest bit, which makes the two rows the bytes 0x01 and 0x80, or 1 and 128 in decimal.
const Image k8x2 = inkAt(8, 2, {{0, 0}, {7, 1}});
// The first row has ink in both halves of its 16-bit element, 0x8001. A reader that swapped the
// two bytes would put the dots at x = 8 and x = 7 instead of 0 and 15.
const Image k16x2 = inkAt(16, 2, {{0, 0}, {15, 0}, {1, 1}});
// Rows alternate between 0x01 and 0x80. Eighty values of four characters with 79 commas between
// them make the data line of 399 bytes.
const Image k8x80 = [] {
    Image image(8, 80);
    for (int32_t y = 0; y < 80; ++y) image.set(y % 2 == 0 ? 0 : 7, y, 1);
    return image;
}();

constexpr Seen S = Seen::Same;
constexpr Seen O = Seen::Other;
constexpr Seen R = Seen::Refused;

// input, our pixels, libX11, xbmtopbm, ImageMagick, Pillow
const std::vector<Case>& cases() {
    // Each name must match an entry of the shared table exactly, as the file's text and the
    // expected load code are looked up by it. The pictures are shared between rows and held by
    // address, so they have to stay at namespace scope.
    static const std::vector<Case> table = {
        {"a plain file", S, S, S, S, S, &k8x2},
        {"CR LF line ends", S, S, S, S, S, &k8x2},
        {"one data line of 399 bytes without blanks", S, S, S, S, S, &k8x80},
        {"the text the module writes (blanks before commas and line ends)", S, S, S, R, R, &k8x2},
        {"no closing '};'", S, S, S, S, S, &k8x2},
        {"a byte 0xE9 after the closing '};'", S, S, S, S, S, &k8x2},
        {"'{' on the line after the declaration", S, S, S, R, S, &k8x2},
        {"values on the line of the '{'", S, R, R, R, S, &k8x2},
        {"16-bit elements, 'static short'", S, S, S, S, R, &k16x2},
        {"16-bit elements, 'static unsigned short'", S, R, S, R, R, &k16x2},
        {"an 8-bit array named shortcut_bits", S, S, S, S, S, &k8x2},
        {"'static const unsigned char'", S, R, R, R, S, &k8x2},
        {"a declaration without 'static'", S, R, R, R, S, &k8x2},
        {"defines indented by blanks", S, R, R, R, S, &k8x2},
        {"hot-spot defines after width and height", S, S, S, S, S, &k8x2},
        {"values in decimal (1, 128)", S, O, R, O, R, &k8x2},
        {"values with one hexadecimal digit (0x1)", S, S, R, O, R, &k8x2},
        {"a value above 0xFF (0x180)", S, S, O, S, O, &k8x2},
        {"the width in hexadecimal (0x08)", S, R, O, R, R, &k8x2},
        {"the width in octal (010)", S, R, R, R, R, &k8x2},
        {"values without a comma between them", O, S, S, S, S, &k8x2},

        {"a byte 0xE9 in a comment before the defines", S, S, S, S, R, &k8x2},
        {"a byte 0xE9 in a comment among the values", S, S, S, R, S, &k8x2},
        {"a NUL byte in a comment before the defines", S, S, S, S, R, &k8x2},
        {"a form feed before the declaration", S, R, R, R, S, &k8x2},
        {"a vertical tab before the declaration", S, R, R, R, S, &k8x2},
        {"a comment line of 306 bytes without a comma", S, R, S, S, R, &k8x2},
        {"300 blanks before the first value", S, S, S, S, S, &k8x2},
        {"a first line of 300 blanks", S, R, S, S, R, &k8x2},
        {"a comment '/* #define t_width 99 */' after the defines", S, S, S, S, S, &k8x2},
        {"a second width define, larger than the values", S, R, R, S, S, &k8x2},
        {"hot-spot defines before width and height", S, S, S, S, R, &k8x2},
        {"the array named otherwise than the defines (u_bits)", S, S, S, S, S, &k8x2},
        {"defines with different prefixes (bar_width, t_height)", S, S, S, S, S, &k8x2},
        {"a comment among the values", S, O, S, R, S, &k8x2},
        {"values that end before the image does", S, R, R, R, R, &k8x2},

        {"width 0", S, R, O, R, R, &k8x2},
        {"width -8", S, R, R, R, R, &k8x2},
        // libX11 takes the height as unsigned: a 64-bit process claims 8 x 4294967294 pixels
        // over an empty buffer, a 32-bit one runs out of memory.
        {"height -2", S, sizeof(void*) == 8 ? O : R, R, R, R, &k8x2},
        {"no height define", S, R, R, R, R, &k8x2},
        {"'static unsigned int'", S, R, R, R, S, &k8x2},
        {"a declaration with no element type", S, R, R, R, S, &k8x2},
        {"a first line '999' (a DXF comment)", S, S, S, S, R, &k8x2},
        {"first lines '0' and 'SECTION' (a DXF section)", S, S, S, S, R, &k8x2},
    };
    return table;
}

// The size flag is tested before the pixels: a reader that accepts a file but claims a size nobody
// can use, such as 8 x 4294967294, counts as Other without its image being compared.
Seen seen(const Reading& reading, const Image& want) {
    if (!reading.read) return Seen::Refused;
    if (reading.sizeUnusable) return Seen::Other;
    return difference(reading.image, want).empty() ? Seen::Same : Seen::Other;
}

// The explanation for a failure message, taken in the same order as the verdict in seen(). It is
// empty when the pixels agree.
std::string why(const Reading& reading, const Image& want) {
    if (!reading.read) return reading.detail;
    if (reading.sizeUnusable) return "claims " + reading.detail;
    const std::string diff = difference(reading.image, want);
    return diff.empty() ? "" : diff;
}

// Writes every input to a file, runs all five readers on it and checks each verdict against its
// column, printing the verdicts found as a table on the way. Mismatches are reported with EXPECT,
// so one wrong cell does not hide the rest of the table.
TEST(Differences, EachReaderDoesWhatItsColumnSays) {
    REQUIRE_PEERS();
    const auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    xbmtest::ScratchDir scratch;
    const std::vector<Case>& table = cases();
    std::vector<std::string> files;
    for (size_t i = 0; i < table.size(); ++i) {
        // Files are named by index because the input names contain quotes, slashes and asterisks
        // that do not belong in a file name.
        files.push_back(scratch.write("case" + std::to_string(i) + ".xbm",
                                      xbmtest::xbmInput(table[i].input).text));
    }
    // Pillow gets all the files in a single call, unlike the other peers, which are called once
    // per file. Its readings are matched to the cases by index, so files and table must keep the
    // same order.
    const std::vector<Reading> pillow = interop::readWithPillow(files, scratch.path());

    std::cout << "| Input | Module | libX11 | xbmtopbm | ImageMagick | Pillow "
                 "|\n|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        const xbmtest::XbmInput& input = xbmtest::xbmInput(c.input);
        const char* what = input.name;
        const std::string& file = files[i];
        SCOPED_TRACE(std::string("case '") + what + "'");

        int32_t code = 0;
        // The ledger is set up before the module loads the file and checked straight afterwards,
        // before a peer runs, so that it spans only the module's work.
        xbmtest::Ledger ledger;
        const Reading ours = interop::readWithModule(module, file, &code);
        EXPECT_LEDGER_BALANCED(ledger);
        EXPECT_EQ(code, input.load)
            << "'" << what << "': module: have " << xbmhost::resultName(code) << ", want "
            << xbmhost::resultName(input.load);
        // Pixels are compared only if the load succeeded and was meant to. When just one of the
        // two holds, the check of the code above has already failed, and a refused file has no
        // picture to compare.
        if (code == FLT_SUCCESS && input.load == FLT_SUCCESS) {
            EXPECT_EQ(seen(ours, *c.image), c.ours)
                << "'" << what << "': module: " << why(ours, *c.image);
        }

        const Reading x11 = interop::readWithLibX11(file);
        const Reading netpbm = interop::readWithXbmtopbm(file, scratch.path());
        const Reading magick = interop::readWithImageMagick(file, scratch.path());
        // Pairs each reading with its expected verdict, in the column order of the printed header.
        // The readings are held by pointer, to locals of this pass and to the Pillow list, so the
        // array must not outlive the pass.
        const std::pair<const char*, std::pair<const Reading*, Seen>> peers[] = {
            {"libX11", {&x11, c.libX11}},
            {"xbmtopbm", {&netpbm, c.xbmtopbm}},
            {"ImageMagick", {&magick, c.magick}},
            {"Pillow", {&pillow[i], c.pillow}},
        };
        // The row shows what happened, not what was expected. Where the module refuses, its result
        // code is named, which says more than the plain "refused" of a peer.
        std::string row =
            std::string("| ") + what + " | " +
            (code == FLT_SUCCESS ? seenName(seen(ours, *c.image)) : xbmhost::resultName(code));
        for (const auto& [name, expected] : peers) {
            const auto [reading, want] = expected;
            const Seen have = seen(*reading, *c.image);
            // Comparing names rather than enumerators makes a failure print "same pixels" instead
            // of a raw value. One side is a std::string so that the text is compared and not two
            // pointers.
            EXPECT_EQ(seenName(have), std::string(seenName(want)))
                << "'" << what << "': " << name << " (" << why(*reading, *c.image) << ")";
            row += std::string(" | ") + seenName(have);
        }
        std::cout << row << " |\n";
    }
}

// The hot spot is the peers' to report: the module reads past it and tells the host nothing.
TEST(Differences, LibX11ReportsTheHotSpotTheModuleIgnores) {
    xbmtest::ScratchDir scratch;
    const std::string file =
        scratch.write("hot.xbm", xbmtest::xbmInput("hot-spot defines after width and height").text);
    const Reading x11 = interop::readWithLibX11(file);
    // Without a picture from libX11 the checks below would mean nothing, so the test stops here
    // and shows the reader's own detail.
    ASSERT_TRUE(x11.read) << x11.detail;
    EXPECT_EQ(x11.xHot, 3);
    EXPECT_EQ(x11.yHot, 1);
    const auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    const Reading ours = interop::readWithModule(module, file);
    ASSERT_TRUE(ours.read) << ours.detail;
    // Here the module is held against libX11's picture directly, which shows that the hot-spot
    // lines leave the pixels of both alike.
    EXPECT_EQ(difference(ours.image, x11.image), "");
}

}  // namespace
