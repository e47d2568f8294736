// What the program says when the module refuses an XBM file: the module's words and code name,
// led by the place and the reason its own reading of the text finds. Every input the README
// lists as refused is here, with the line, the column and the words, through `xbm info` and
// `xbm convert` and through the reader itself; files the module takes get no diagnosis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "formats/xbm_diagnosis.h"
#include "support/fixtures.h"

namespace {

using namespace std::string_literals;
using xbmcli::XbmBreak;
using xbmcli::XbmStep;
using xbmtest::runXbm;

// The diagnosis of the bytes as a file, its text read in pieces of at most `most` bytes; every
// block and handle it takes is given back.
XbmBreak breakOf(const std::string& bytes, XbmStep step, size_t most = xbmcli::kXbmDiagnosisRead) {
    const xbmtest::KernelFile file(bytes);
    const xbmtest::Ledger ledger;
    XbmBreak found = xbmcli::findXbmBreak(file.handle(), step, most);
    EXPECT_LEDGER_BALANCED(ledger);
    return found;
}

const std::string kDefines = "#define t_width 8\n#define t_height 2\n";
const std::string kDeclaration = "static unsigned char t_bits[] = {\n";
const std::string kValues = "   0x01, 0x80 };\n";
const std::string kFile = kDefines + kDeclaration + kValues;
const std::string kText =
    "the text ended early, holds a byte outside printable ASCII or a line too long";
const std::string kFormat = "not an XBM file the module accepts";

// 8 x 48 with 40 rows of values, five to a line, the last of them on line 12.
std::string fortyOf48Rows() {
    std::string text =
        "/* a cut icon */\n#define icon_width 8\n#define icon_height 48\n"
        "static char icon_bits[] = {\n";
    for (int line = 0; line < 8; ++line) {
        text += "   0x01, 0x02, 0x04, 0x08, 0x10";
        text += line == 7 ? " };\n" : ",\n";
    }
    return text;
}

struct Case {
    const char* what;
    std::string bytes;
    int32_t code;     // the module's
    bool inValues;    // refused by the load only: the probe takes the header
    std::string why;  // the diagnosis, place first
};

// The README's table of refused inputs, row by row, then the forms the words take.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"a byte 0xE9 in a comment before the defines", "/* \xe9t\xe9 */\n" + kFile, FLT_ERR_TEXT,
         false, "line 1, column 4: byte 0xE9 outside printable ASCII"},
        {"a byte 0xE9 in a comment among the values",
         kDefines + kDeclaration + "   0x01, /* \xe9t\xe9 */ 0x80 };\n", FLT_ERR_TEXT, true,
         "line 4, column 13: byte 0xE9 outside printable ASCII"},
        {"a NUL byte in a comment before the defines", "/* \0 */\n"s + kFile, FLT_ERR_TEXT, false,
         "line 1, column 4: byte 0x00 (NUL) outside printable ASCII"},
        {"a form feed before the declaration", kDefines + "\f" + kDeclaration + kValues,
         FLT_ERR_TEXT, false, "line 3, column 1: byte 0x0C (form feed) outside printable ASCII"},
        {"a vertical tab before the declaration", kDefines + "\v" + kDeclaration + kValues,
         FLT_ERR_TEXT, false, "line 3, column 1: byte 0x0B (vertical tab) outside printable ASCII"},
        {"a comment line of 306 bytes without a comma",
         "/* " + std::string(300, '0') + " */\n" + kFile, FLT_ERR_TEXT, false,
         "line 1: a line of 306 bytes has no comma to cut it at"},
        {"300 blanks before the first value",
         kDefines + kDeclaration + std::string(300, ' ') + "0x01, 0x80 };\n", FLT_ERR_TEXT, true,
         "line 3, column 34: 301 blank bytes in a row (spaces, tabs, line ends) fill the 255 "
         "bytes the module reads as a line"},
        {"a first line of 300 blanks", std::string(300, ' ') + "\n" + kFile, FLT_ERR_TEXT, false,
         "line 1: 301 blank bytes in a row (spaces, tabs, line ends) fill the 255 bytes the "
         "module reads as a line"},
        {"the array named otherwise than the defines (u_bits)",
         kDefines + "static unsigned char u_bits[] = {\n" + kValues, FLT_ERR_TEXT, false,
         "line 3: the array is named u_bits, but the defines name t"},
        {"the array named otherwise than the defines (gs.m.bm_bits)",
         "#define gs_m_width 8\n#define gs_m_height 2\nstatic char gs.m.bm_bits[] = {\n" + kValues,
         FLT_ERR_TEXT, false, "line 3: the array is named gs.m.bm_bits, but the defines name gs_m"},
        {"defines with different prefixes (bar_width, t_height)",
         "#define bar_width 8\n#define t_height 2\n" + kDeclaration + kValues, FLT_ERR_TEXT, false,
         "line 3: the array is named t_bits, but the first define, bar_width on line 1, names "
         "bar, and only the first define counts"},
        {"hot-spot defines before width and height",
         "#define t_x_hot 3\n#define t_y_hot 1\n" + kFile, FLT_ERR_TEXT, false,
         "line 5: the array is named t_bits, but the first define, t_x_hot on line 1, names t_x: "
         "the hot-spot defines must follow the width and height"},
        {"a comment '/* #define t_width 99 */' after the defines",
         kDefines + "/* #define t_width 99 */\n" + kDeclaration + kValues, FLT_ERR_TEXT, true,
         "line 5: the values end after 0 of 2 rows, and 2 of the 13 values of row 1; the width is "
         "99, from the #define inside other text on line 3 (one in a comment counts too), not the "
         "8 of line 1"},
        {"a second width define, larger than the values",
         kDefines + "#define t_width 16\n" + kDeclaration + kValues, FLT_ERR_TEXT, true,
         "line 5: the values end after 1 of 2 rows; the width is 16, from the #define on line 3, "
         "not the 8 of line 1"},
        {"a comment among the values", kDefines + kDeclaration + "   0x01, /* c */ 0x80 };\n",
         FLT_ERR_TEXT, true,
         "line 4: the values end after 1 of 2 rows; from line 4, column 10, '/* c */ 0x80' was "
         "skipped: text that is not a number is skipped to the next comma, and none follows it "
         "on its line"},
        {"values that end before the image does", kDefines + kDeclaration + "   0x01 };\n",
         FLT_ERR_TEXT, true, "line 4: the values end after 1 of 2 rows"},
        {"width 0", "#define t_width 0\n#define t_height 2\n" + kDeclaration + kValues,
         FLT_ERR_FORMAT, false, "line 1: the width is 0; it must be above 0"},
        {"width -8", "#define t_width -8\n#define t_height 2\n" + kDeclaration + kValues,
         FLT_ERR_FORMAT, false, "line 1: the width is -8; it must be above 0"},
        {"height -2", "#define t_width 8\n#define t_height -2\n" + kDeclaration + kValues,
         FLT_ERR_FORMAT, false, "line 2: the height is -2; it must be above 0"},
        {"no height define", "#define t_width 8\n" + kDeclaration + kValues, FLT_ERR_FORMAT, false,
         "line 2: no height is defined before t_bits ('#define t_height VALUE')"},
        {"'static unsigned int'", kDefines + "static unsigned int t_bits[] = {\n" + kValues,
         FLT_ERR_FORMAT, false,
         "line 3: 'static unsigned int' before t_bits names neither char nor short"},
        {"no element type", kDefines + "static t_bits[] = {\n" + kValues, FLT_ERR_FORMAT, false,
         "line 3: 'static' before t_bits names neither char nor short"},
        {"a first line '999' (a DXF comment)", "999\n" + kFile, FLT_ERR_FORMAT, false,
         "line 1: the text begins with 999, which marks a DXF drawing"},
        {"first lines '0' and 'SECTION' (a DXF section)", "0\nSECTION\n" + kFile, FLT_ERR_FORMAT,
         false, "line 1: the text begins with 0 and SECTION, which open a DXF drawing"},
        {"'0' and 'SECTION' split by a form feed, which splits no drawing's words",
         "0\fSECTION\n" + kFile, FLT_ERR_TEXT, false,
         "line 1, column 2: byte 0x0C (form feed) outside printable ASCII"},

        {"values that end, rows counted", fortyOf48Rows(), FLT_ERR_TEXT, true,
         "line 12: the values end after 40 of 48 rows"},
        {"values that end after narrow rows taken many to a line",
         "#define t_width 8\n#define t_height 5\n" + kDeclaration + "   0x01, 0x02, 0x03,\n",
         FLT_ERR_TEXT, true, "line 4: the values end after 3 of 5 rows"},
        {"a byte 0xE9 in a Latin-1 comment",
         kDefines + "/*\n * An icon\n *\n * for the status bar\n * drawn: Jos\xe9 */\n" +
             kDeclaration + kValues,
         FLT_ERR_TEXT, false, "line 7, column 14: byte 0xE9 outside printable ASCII"},
        {"UTF-8 in a comment", "/* r\xc3\xa9sum\xc3\xa9 */\n" + kFile, FLT_ERR_TEXT, false,
         "line 1, column 5: byte 0xC3 outside printable ASCII"},
        {"a line of 300 bytes without a comma",
         "#define t_width 8\n/*" + std::string(296, '-') + "*/\n#define t_height 2\n" +
             kDeclaration + kValues,
         FLT_ERR_TEXT, false, "line 2: a line of 300 bytes has no comma to cut it at"},
        {"a long line with its comma past the first 255 bytes",
         "/* " + std::string(300, '-') + ", */\n" + kFile, FLT_ERR_TEXT, false,
         "line 1: a line of 307 bytes has no comma in its first 255 bytes to cut it at"},
        {"the rest of a cut data line without a comma",
         kDefines + kDeclaration + "0x01," + std::string(300, 'a') + "\n", FLT_ERR_TEXT, true,
         "line 4, column 6: the rest of the line, 300 bytes, has no comma to cut it at"},
        {"a 16-bit row left half done, CR line ends",
         "#define t_width 40\r#define t_height 48\rstatic short t_bits[] = {\r 0x01, 0x02, 0x03,\r"
         "0x04, 0x05 };\r",
         FLT_ERR_TEXT, true,
         "line 5: the values end after 1 of 48 rows, and 2 of the 3 values of row 2"},
        {"a value after another without a comma", kDefines + kDeclaration + "   0x01 0x80 };\n",
         FLT_ERR_TEXT, true,
         "line 4: the values end after 1 of 2 rows; from line 4, column 9, '0x80' was skipped: "
         "what follows a value is skipped to the next comma, and none follows it on its line"},
        {"a hot-spot define first, and an array of another name",
         "#define t_x_hot 3\n" + kDefines + "static char u_bits[] = {\n" + kValues, FLT_ERR_TEXT,
         false,
         "line 4: the array is named u_bits, but the first define, t_x_hot on line 1, names t_x"},
        {"an empty file", "", FLT_ERR_TEXT, false, "the file is empty"},
        {"text without defines", "hello\nworld\n", FLT_ERR_TEXT, false,
         "line 2: the text ends without a '#define NAME_width VALUE' line"},
        {"no array at all", kDefines + "/* nothing more */\n", FLT_ERR_TEXT, false,
         "line 3: the text ends without the array t_bits that the defines name"},
        {"a declaration without its '{'", kDefines + "static char t_bits[] =\n", FLT_ERR_TEXT,
         false, "line 3: the text ends before the '{' of t_bits, declared on line 3"},
        {"a width that is no number",
         "#define t_width eight\n#define t_height 2\n" + kDeclaration + kValues, FLT_ERR_FORMAT,
         false, "line 1: the width is 0 (from 'eight'); it must be above 0"},
    };
    return table;
}

std::string refusal(const Case& c) {
    return c.why + " (" + xbmhost::resultName(c.code) + ": " +
           (c.code == FLT_ERR_TEXT ? kText : kFormat) + ")";
}

TEST(Diagnosis, TheReaderNamesThePlaceAndTheReason) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const XbmBreak probe = breakOf(c.bytes, XbmStep::probe);
        const XbmBreak load = breakOf(c.bytes, XbmStep::load);
        EXPECT_EQ(load.code, c.code);
        EXPECT_EQ(load.inValues, c.inValues);
        EXPECT_EQ(load.text(), c.why);
        if (c.inValues) {
            EXPECT_EQ(probe.code, FLT_SUCCESS) << probe.text();
            EXPECT_EQ(probe.text(), "");
        } else {
            EXPECT_EQ(probe.code, c.code);
            EXPECT_EQ(probe.text(), c.why);
        }
    }
}

// The table's codes are the module's own, so the words are checked against real refusals.
TEST(Diagnosis, TheCodesAreTheModules) {
    xbmtest::ScratchDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("in.xbm", c.bytes);
        xbmhost::ImageInfo info;
        const xbmhost::Status probed = xbmtest::module().probe(path, info);
        EXPECT_EQ(probed.code, c.inValues ? FLT_SUCCESS : c.code);
        xbmhost::Bitmap bitmap;
        EXPECT_EQ(xbmtest::module().load(path, bitmap).code, c.code);
    }
}

TEST(Diagnosis, InfoAndConvertSayWhereAndWhy) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        xbmtest::ScratchDir dir;
        dir.write("in.xbm", c.bytes);
        const auto info = runXbm({"info", "in.xbm"}, dir.path());
        if (c.inValues) {
            EXPECT_EQ(info.status, 0) << info.out;
            EXPECT_EQ(info.out.rfind("in.xbm: ", 0), 0u) << info.out;
            EXPECT_EQ(info.out.find("line "), std::string::npos) << info.out;
        } else {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.out, "in.xbm: " + refusal(c) + "\n");
        }
        const auto convert = runXbm({"convert", "in.xbm", "out.pbm"}, dir.path());
        EXPECT_EQ(convert.status, 1);
        EXPECT_EQ(convert.err, "xbm: in.xbm: " + refusal(c) + "\n");
        EXPECT_EQ(convert.out, "");
    }
}

TEST(Diagnosis, JsonCarriesItInTheMessage) {
    xbmtest::ScratchDir dir;
    dir.write("u.xbm", kDefines + "static unsigned char u_bits[] = {\n" + kValues);
    const auto run = runXbm({"info", "--json", "u.xbm"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "{\"name\":\"u.xbm\",\"result\":\"error\",\"code\":-37,\"codeName\":\"FLT_ERR_TEXT\","
              "\"message\":\"line 3: the array is named u_bits, but the defines name t "
              "(FLT_ERR_TEXT: " +
                  kText + ")\"}\n");
}

TEST(Diagnosis, FilesTheModuleTakesGetNone) {
    std::string longLine = "#define t_width 8\n#define t_height 80\n" + kDeclaration + "0x01";
    for (int i = 1; i < 80; ++i) longLine += i % 2 == 0 ? ",0x01" : ",0x80";
    longLine += "};\n";
    const std::vector<std::pair<const char*, std::string>> good = {
        {"a plain file", kFile},
        {"CR LF line ends",
         "#define t_width 8\r\n#define t_height 2\r\n"
         "static unsigned char t_bits[] = {\r\n   0x01, 0x80 };\r\n"},
        {"one data line of 399 bytes without blanks", longLine},
        {"hot-spot defines after width and height",
         kDefines + "#define t_x_hot 3\n#define t_y_hot 1\n" + kDeclaration + kValues},
        {"'{' on the line after the declaration",
         kDefines + "static unsigned char t_bits[] =\n{\n" + kValues},
        {"a byte 0xE9 after the closing '};'", kFile + "/* \xe9t\xe9 */\n"},
        {"254 blanks and a comma before the values",
         kDefines + kDeclaration + std::string(253, ' ') + ",0x01, 0x80 };\n"},
        {"the text the module writes", xbmtest::xbmText(xbmtest::pattern(13, 5, 2), "in")},
    };
    for (const auto& [what, bytes] : good) {
        SCOPED_TRACE(what);
        EXPECT_EQ(breakOf(bytes, XbmStep::load).text(), "");
        EXPECT_EQ(breakOf(bytes, XbmStep::probe).text(), "");
        xbmtest::ScratchDir dir;
        dir.write("in.xbm", bytes);
        const auto info = runXbm({"info", "in.xbm"}, dir.path());
        EXPECT_EQ(info.status, 0) << info.out;
        const auto convert = runXbm({"convert", "in.xbm", "out.pbm"}, dir.path());
        EXPECT_EQ(convert.status, 0) << convert.err;
        EXPECT_EQ(convert.err, "");
    }
}

// The words are added only to the module's refusal they explain.
TEST(Diagnosis, OtherStatusesComeBackAsTheyWent) {
    xbmtest::ScratchDir dir;
    const std::string values = dir.write("values.xbm", kDefines + kDeclaration + "   0x01 };\n");
    const std::string header =
        dir.write("header.xbm", "#define t_width 0\n#define t_height 2\n" + kDeclaration + kValues);
    const xbmhost::Status own{FLT_ERR_FORMAT, "the module reported an image of 0 x 2 pixels"};
    const struct {
        const char* what;
        std::string path;
        xbmhost::Status status;
        XbmStep step;
    } unchanged[] = {
        {"success", header, xbmhost::Status{}, XbmStep::probe},
        {"another code", header, xbmhost::Status::of(FLT_ERR_READ), XbmStep::probe},
        {"the host's own words", header, own, XbmStep::probe},
        {"a code the text does not show", header, xbmhost::Status::of(FLT_ERR_TEXT), XbmStep::load},
        {"values the probe never reads", values, xbmhost::Status::of(FLT_ERR_TEXT), XbmStep::probe},
        {"a file that is gone", dir.path() + "/gone.xbm", xbmhost::Status::of(FLT_ERR_TEXT),
         XbmStep::load},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.what);
        const xbmhost::Status told = xbmcli::explainXbmRefusal(c.path, c.status, c.step);
        EXPECT_EQ(told.code, c.status.code);
        EXPECT_EQ(told.message, c.status.message);
    }
    const xbmhost::Status told =
        xbmcli::explainXbmRefusal(values, xbmhost::Status::of(FLT_ERR_TEXT), XbmStep::load);
    EXPECT_EQ(told.code, FLT_ERR_TEXT);
    EXPECT_EQ(told.message,
              "line 4: the values end after 1 of 2 rows (FLT_ERR_TEXT: " + kText + ")");
}

// A file read in pieces of every size gives the same words as the text at once.
TEST(Diagnosis, PiecesOfAnySizeGiveTheSameWords) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{255}, size_t{256}}) {
            EXPECT_EQ(breakOf(c.bytes, XbmStep::load, piece).text(), c.why) << piece;
        }
    }
}

}  // namespace
