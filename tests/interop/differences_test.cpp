// Inputs on which the readers part ways, each with what our module and every peer make of it.
// Where the module differs, it does so on purpose: it reads C text by the format's own rules
// (a define anywhere on a line, numbers in any C base, the array the defines name) and refuses
// text it cannot read safely. The peers' columns were found by running them.
#include <gtest/gtest.h>

#include <iostream>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace {

using namespace std::string_literals;
using interop::difference;
using interop::Image;
using interop::Reading;

// Every column needs its reader, so an absent peer ends the test as a failure before any file is
// written. It must expand in the test body, since the ASSERT returns from the function around it.
#define REQUIRE_PEERS() ASSERT_EQ(interop::missingPeers(), "")

// The outcomes are coarse on purpose: a reader that claims a size it cannot back with pixels
// counts as Other, not as Refused, because it did accept the file.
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
    return "?";
}

// One input and what each reader is expected to make of it. Rows are filled by position, so the
// order of the fields is the order of the table's columns. Where the expected code is an error,
// the value in ours is never compared.
struct Case {
    const char* what;
    std::string bytes;
    int32_t code;  // our module's result
    Seen ours;     // when the code is FLT_SUCCESS
    Seen libX11, xbmtopbm, magick, pillow;
    // Must point to an image in every row, also where the module refuses the file, because the
    // peers' pixels are compared with it. The constants below outlive the table.
    const Image* image;  // what the file means
};

// Each dot is an x, y pair counted from the top left; pixels not named keep the value that Image
// starts with.
Image inkAt(int32_t width, int32_t height,
            std::initializer_list<std::pair<int32_t, int32_t>> dots) {
    Image image(width, height);
    for (auto [x, y] : dots) image.set(x, y, 1);
    return image;
}

// XBM puts the leftmost pixel in the lowest bit: 0x01 in the first row sets x = 0, and 0x80 in the
// second sets x = 7.
const Image k8x2 = inkAt(8, 2, {{0, 0}, {7, 1}});
// The same rule over 16 bits: 0x8001 sets x = 0 and x = 15 of the first row, 0x0002 sets x = 1 of
// the second.
const Image k16x2 = inkAt(16, 2, {{0, 0}, {15, 0}, {1, 1}});
// Matches longDataLine(): even rows hold 0x01 and odd rows 0x80, one value to a row.
const Image k8x80 = [] {
    Image image(8, 80);
    for (int32_t y = 0; y < 80; ++y) image.set(y % 2 == 0 ? 0 : 7, y, 1);
    return image;
}();

// The pieces are split so that a case can replace or insert one part and keep the rest plain.
// Their order here matters: kFile joins the three before it, and objects at namespace scope in one
// file are initialised from top to bottom.
const std::string kDefines = "#define t_width 8\n#define t_height 2\n";
const std::string kDeclaration = "static unsigned char t_bits[] = {\n";
const std::string kValues = "   0x01, 0x80 };\n";
const std::string kFile = kDefines + kDeclaration + kValues;
const std::string kBlanks300(300, ' ');

// 80 values on one line of 399 bytes: longer than a line the reader takes at once.
std::string longDataLine() {
    // The first value stands alone and the other 79 bring their own comma, so 80 values of 4
    // characters and 79 commas make 399 bytes before the "};". Value i is row i of k8x80.
    std::string values = "0x01";
    for (int i = 1; i < 80; ++i) values += i % 2 == 0 ? ",0x01" : ",0x80";
    return "#define t_width 8\n#define t_height 80\n" + kDeclaration + values + "};\n";
}

// Short names keep a table row readable. These three are result codes of the module.
constexpr int32_t OK = FLT_SUCCESS;
constexpr int32_t TEXT = FLT_ERR_TEXT;
constexpr int32_t FORMAT = FLT_ERR_FORMAT;
// These three are outcomes and fill the five reader columns, module first.
constexpr Seen S = Seen::Same;
constexpr Seen O = Seen::Other;
constexpr Seen R = Seen::Refused;

// what, bytes, our code, our pixels, libX11, xbmtopbm, ImageMagick, Pillow
const std::vector<Case>& cases() {
    // Built on the first call, when a test is running and the strings and images above are ready.
    // The rows come in three groups: files the module reads, those it refuses with TEXT, and those
    // it refuses with FORMAT. The image is what the text means: 010 is a width of 8, and 0x180
    // counts as 0x80, its low eight bits. In the row without a comma the module reads other pixels
    // while the peers get the meant ones. The NUL case needs its s suffix, as a plain literal
    // would end at the NUL.
    static const std::vector<Case> table = {
        {"a plain file", kFile, OK, S, S, S, S, S, &k8x2},
        {"CR LF line ends",
         "#define t_width 8\r\n#define t_height 2\r\n"
         "static unsigned char t_bits[] = {\r\n   0x01, 0x80 };\r\n",
         OK, S, S, S, S, S, &k8x2},
        {"one data line of 399 bytes without blanks", longDataLine(), OK, S, S, S, S, S, &k8x80},
        {"the text the module writes (blanks before commas and line ends)",
         "#define t_width 8 \n#define t_height 2 \nstatic unsigned char t_bits[] = { \n 0x01 ,\n "
         "0x80 }; \n",
         OK, S, S, S, R, R, &k8x2},
        {"no closing '};'", kDefines + kDeclaration + "   0x01, 0x80,\n", OK, S, S, S, S, S, &k8x2},
        {"a byte 0xE9 after the closing '};'", kFile + "/* \xe9t\xe9 */\n", OK, S, S, S, S, S,
         &k8x2},
        {"'{' on the line after the declaration",
         kDefines + "static unsigned char t_bits[] =\n{\n" + kValues, OK, S, S, S, R, S, &k8x2},
        {"values on the line of the '{'",
         kDefines + "static unsigned char t_bits[] = { 0x01, 0x80 };\n", OK, S, R, R, R, S, &k8x2},
        {"16-bit elements, 'static short'",
         "#define t_width 16\n#define t_height 2\nstatic short t_bits[] = {\n   0x8001, 0x0002 "
         "};\n",
         OK, S, S, S, S, R, &k16x2},
        {"16-bit elements, 'static unsigned short'",
         "#define t_width 16\n#define t_height 2\nstatic unsigned short t_bits[] = {\n   0x8001, "
         "0x0002 };\n",
         OK, S, R, S, R, R, &k16x2},
        {"an 8-bit array named shortcut_bits",
         "#define shortcut_width 8\n#define shortcut_height 2\n"
         "static unsigned char shortcut_bits[] = {\n   0x01, 0x80 };\n",
         OK, S, S, S, S, S, &k8x2},
        {"'static const unsigned char'",
         kDefines + "static const unsigned char t_bits[] = {\n" + kValues, OK, S, R, R, R, S,
         &k8x2},
        {"a declaration without 'static'", kDefines + "unsigned char t_bits[] = {\n" + kValues, OK,
         S, R, R, R, S, &k8x2},
        {"defines indented by blanks", "  " + kDefines + kDeclaration + kValues, OK, S, R, R, R, S,
         &k8x2},
        {"hot-spot defines after width and height",
         kDefines + "#define t_x_hot 3\n#define t_y_hot 1\n" + kDeclaration + kValues, OK, S, S, S,
         S, S, &k8x2},
        {"values in decimal (1, 128)", kDefines + kDeclaration + "   1, 128 };\n", OK, S, O, R, O,
         R, &k8x2},
        {"values with one hexadecimal digit (0x1)", kDefines + kDeclaration + "   0x1, 0X80 };\n",
         OK, S, S, R, O, R, &k8x2},
        {"a value above 0xFF (0x180)", kDefines + kDeclaration + "   0x01, 0x180 };\n", OK, S, S, O,
         S, O, &k8x2},
        {"the width in hexadecimal (0x08)",
         "#define t_width 0x08\n#define t_height 2\n" + kDeclaration + kValues, OK, S, R, O, R, R,
         &k8x2},
        {"the width in octal (010)",
         "#define t_width 010\n#define t_height 2\n" + kDeclaration + kValues, OK, S, R, R, R, R,
         &k8x2},
        {"values without a comma between them", kDefines + kDeclaration + "   0x01 0x80, 0x02 };\n",
         OK, O, S, S, S, S, &k8x2},

        {"a byte 0xE9 in a comment before the defines", "/* \xe9t\xe9 */\n" + kFile, TEXT, S, S, S,
         S, R, &k8x2},
        {"a byte 0xE9 in a comment among the values",
         kDefines + kDeclaration + "   0x01, /* \xe9t\xe9 */ 0x80 };\n", TEXT, S, S, S, R, S,
         &k8x2},
        {"a NUL byte in a comment before the defines", "/* \0 */\n"s + kFile, TEXT, S, S, S, S, R,
         &k8x2},
        {"a form feed before the declaration", kDefines + "\f" + kDeclaration + kValues, TEXT, S, R,
         R, R, S, &k8x2},
        {"a vertical tab before the declaration", kDefines + "\v" + kDeclaration + kValues, TEXT, S,
         R, R, R, S, &k8x2},
        {"a comment line of 306 bytes, no comma, before the defines",
         "/* " + std::string(300, '0') + " */\n" + kFile, TEXT, S, R, S, S, R, &k8x2},
        {"300 blanks before the first value",
         kDefines + kDeclaration + kBlanks300 + "0x01, 0x80 };\n", TEXT, S, S, S, S, S, &k8x2},
        {"a first line of 300 blanks", kBlanks300 + "\n" + kFile, TEXT, S, R, S, S, R, &k8x2},
        {"a comment '/* #define t_width 99 */' after the defines",
         kDefines + "/* #define t_width 99 */\n" + kDeclaration + kValues, TEXT, S, S, S, S, S,
         &k8x2},
        {"a second width define (16)", kDefines + "#define t_width 16\n" + kDeclaration + kValues,
         TEXT, S, R, R, S, S, &k8x2},
        {"hot-spot defines before width and height",
         "#define t_x_hot 3\n#define t_y_hot 1\n" + kFile, TEXT, S, S, S, S, R, &k8x2},
        {"an array named otherwise than the defines (u_bits)",
         kDefines + "static unsigned char u_bits[] = {\n" + kValues, TEXT, S, S, S, S, S, &k8x2},
        {"defines with different prefixes (bar_width, t_height)",
         "#define bar_width 8\n#define t_height 2\n" + kDeclaration + kValues, TEXT, S, S, S, S, S,
         &k8x2},
        {"a comment among the values", kDefines + kDeclaration + "   0x01, /* c */ 0x80 };\n", TEXT,
         S, O, S, R, S, &k8x2},
        {"values that end before the image does", kDefines + kDeclaration + "   0x01 };\n", TEXT, S,
         R, R, R, R, &k8x2},

        {"width 0", "#define t_width 0\n#define t_height 2\n" + kDeclaration + kValues, FORMAT, S,
         R, O, R, R, &k8x2},
        {"width -8", "#define t_width -8\n#define t_height 2\n" + kDeclaration + kValues, FORMAT, S,
         R, R, R, R, &k8x2},
        // libX11 takes the height as unsigned: a 64-bit process claims 8 x 4294967294 pixels
        // over an empty buffer, a 32-bit one runs out of memory.
        {"height -2", "#define t_width 8\n#define t_height -2\n" + kDeclaration + kValues, FORMAT,
         S, sizeof(void*) == 8 ? O : R, R, R, R, &k8x2},
        {"no height define", "#define t_width 8\n" + kDeclaration + kValues, FORMAT, S, R, R, R, R,
         &k8x2},
        {"'static unsigned int'", kDefines + "static unsigned int t_bits[] = {\n" + kValues, FORMAT,
         S, R, R, R, S, &k8x2},
        {"a declaration with no element type", kDefines + "static t_bits[] = {\n" + kValues, FORMAT,
         S, R, R, R, S, &k8x2},
        {"a first line '999' (a DXF comment)", "999\n" + kFile, FORMAT, S, S, S, S, R, &k8x2},
        {"first lines '0' and 'SECTION' (a DXF section)", "0\nSECTION\n" + kFile, FORMAT, S, S, S,
         S, R, &k8x2},
    };
    // Returned by reference to a static, so the cases a test refers to stay valid until the
    // program ends.
    return table;
}

// The order of the checks matters: the image says something only once the file was read and its
// size is usable. Everything that was accepted but does not match, in size or in pixels, ends as
// Other.
Seen seen(const Reading& reading, const Image& want) {
    if (!reading.read) return Seen::Refused;
    if (reading.sizeUnusable) return Seen::Other;
    return difference(reading.image, want).empty() ? Seen::Same : Seen::Other;
}

// Takes the same branches as seen(), so the text explains the outcome reported beside it: the
// reader's own message, the size it claims, or the first mismatch that difference() describes. It
// is empty when the pixels agree.
std::string why(const Reading& reading, const Image& want) {
    if (!reading.read) return reading.detail;
    if (reading.sizeUnusable) return "claims " + reading.detail;
    const std::string diff = difference(reading.image, want);
    return diff.empty() ? "" : diff;
}

TEST(Differences, EachReaderDoesWhatItsColumnSays) {
    REQUIRE_PEERS();
    const auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    xbmtest::ScratchDir scratch;
    const std::vector<Case>& table = cases();
    std::vector<std::string> files;
    // The index ties everything together: table[i], files[i] and pillow[i] are the same case.
    // Files are named by number because the descriptions hold quotes and slashes.
    for (size_t i = 0; i < table.size(); ++i) {
        files.push_back(scratch.write("case" + std::to_string(i) + ".xbm", table[i].bytes));
    }
    // Pillow reads the whole batch in one call, so all files must be written before it.
    const std::vector<Reading> pillow = interop::readWithPillow(files, scratch.path());

    // The outcomes are also printed as a Markdown table, one row to a case, with the columns in
    // the order in which the row is put together below.
    std::cout << "| Input | Module | libX11 | xbmtopbm | ImageMagick | Pillow "
                 "|\n|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        const std::string& file = files[i];
        SCOPED_TRACE(std::string("case '") + c.what + "'");

        // Receives the module's result, which tells the kinds of refusal apart; the Reading alone
        // says only that the file was not read.
        int32_t code = 0;
        xbmtest::Ledger ledger;
        const Reading ours = interop::readWithModule(module, file, &code);
        EXPECT_LEDGER_BALANCED(ledger);
        EXPECT_EQ(code, c.code) << "'" << c.what << "': module: have " << xbmhost::resultName(code)
                                << ", want " << xbmhost::resultName(c.code);
        // Pixels are compared only if success was both expected and reached. In the other cases
        // the check above has already reported a wrong code, and ours holds nothing to compare
        // with.
        if (code == FLT_SUCCESS && c.code == FLT_SUCCESS) {
            EXPECT_EQ(seen(ours, *c.image), c.ours)
                << "'" << c.what << "': module: " << why(ours, *c.image);
        }

        const Reading x11 = interop::readWithLibX11(file);
        const Reading netpbm = interop::readWithXbmtopbm(file, scratch.path());
        const Reading magick = interop::readWithImageMagick(file, scratch.path());
        // Pairs each reading with its expected column, so one loop can check all four. The
        // pointers refer to locals of this iteration and to the batch read earlier, all of which
        // outlive the array.
        const std::pair<const char*, std::pair<const Reading*, Seen>> peers[] = {
            {"libX11", {&x11, c.libX11}},
            {"xbmtopbm", {&netpbm, c.xbmtopbm}},
            {"ImageMagick", {&magick, c.magick}},
            {"Pillow", {&pillow[i], c.pillow}},
        };
        // Built from what happened, not from what was expected, so the printed table stays true in
        // a failing run. A refusal shows the name of the result code.
        std::string row =
            std::string("| ") + c.what + " | " +
            (code == FLT_SUCCESS ? seenName(seen(ours, *c.image)) : xbmhost::resultName(code));
        for (const auto& [name, expected] : peers) {
            const auto [reading, want] = expected;
            const Seen have = seen(*reading, *c.image);
            // seenName() returns a char pointer; making one side a std::string compares the text
            // instead of the addresses, and a failure then prints readable outcomes. EXPECT rather
            // than ASSERT lets the other peers and cases still run.
            EXPECT_EQ(seenName(have), std::string(seenName(want)))
                << "'" << c.what << "': " << name << " (" << why(*reading, *c.image) << ")";
            row += std::string(" | ") + seenName(have);
        }
        std::cout << row << " |\n";
    }
}

// The hot spot is the peers' to report: the module reads past it and tells the host nothing.
TEST(Differences, LibX11ReportsTheHotSpotTheModuleIgnores) {
    // No check for the full set of peers here, since libX11 and the module are the only readers
    // used.
    xbmtest::ScratchDir scratch;
    // The same bytes as the table's case with hot-spot defines after width and height, which each
    // reader is expected to read.
    const std::string file = scratch.write(
        "hot.xbm", kDefines + "#define t_x_hot 3\n#define t_y_hot 1\n" + kDeclaration + kValues);
    const Reading x11 = interop::readWithLibX11(file);
    // Must hold before the hot spot is looked at, since a refused file has none to report.
    ASSERT_TRUE(x11.read) << x11.detail;
    EXPECT_EQ(x11.xHot, 3);
    EXPECT_EQ(x11.yHot, 1);
    const auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    const Reading ours = interop::readWithModule(module, file);
    ASSERT_TRUE(ours.read) << ours.detail;
    // Equal pixels show that the two extra defines did not disturb the module's reading of size or
    // data.
    EXPECT_EQ(difference(ours.image, x11.image), "");
}

}  // namespace
