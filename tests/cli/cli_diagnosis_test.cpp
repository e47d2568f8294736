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
#include "support/xbm_inputs.h"

namespace {

using xbmcli::XbmBreak;
using xbmcli::XbmStep;
using xbmtest::runXbm;

using xbmtest::XbmInput;

// The diagnosis of the bytes as a file, its text read in pieces of at most `most` bytes; every
// block and handle it takes is given back.
XbmBreak breakOf(const std::string& bytes, XbmStep step, size_t most = xbmcli::kXbmDiagnosisRead) {
    const xbmtest::KernelFile file(bytes);
    // Set up after the file and checked before the file goes away, so the balance is about what
    // findXbmBreak takes and gives back.
    const xbmtest::Ledger ledger;
    XbmBreak found = xbmcli::findXbmBreak(file.handle(), step, most);
    EXPECT_LEDGER_BALANCED(ledger);
    return found;
}

// The words that go with FLT_ERR_TEXT in a refusal; kFormat has those for the other code that the
// table's inputs give.
const std::string kText =
    "the text ended early, holds a byte outside printable ASCII or a line too long";
const std::string kFormat = "not an XBM file the module accepts";

// One refused input and the diagnosis expected for it. The text and the codes are looked up by
// name, so the name has to match the shared table exactly.
struct Case {
    const char* input;  // its name in the shared table, which holds the text and the codes
    std::string why;    // the diagnosis, place first
};

const XbmInput& inputOf(const Case& c) { return xbmtest::xbmInput(c.input); }

// Refused by the load only: the probe takes the header.
bool inValues(const Case& c) { return inputOf(c).probe == FLT_SUCCESS; }

// The README's table of refused inputs, row by row, then the forms the words take.
const std::vector<Case>& cases() {
    // The counts follow from the last width define that the text holds. A width of 99 needs 13
    // bytes a row, so two values fill 0 rows and 2 of 13 values; a width of 16 needs 2 bytes, so
    // the same two values fill 1 of 2 rows. The name expected of the array is what stands before
    // the last underscore of the first define: bar_width gives bar, and t_x_hot gives t_x.
    static const std::vector<Case> table = {
        {"a byte 0xE9 in a comment before the defines",
         "line 1, column 4: byte 0xE9 outside printable ASCII"},
        {"a byte 0xE9 in a comment among the values",
         "line 4, column 13: byte 0xE9 outside printable ASCII"},
        {"a NUL byte in a comment before the defines",
         "line 1, column 4: byte 0x00 (NUL) outside printable ASCII"},
        {"a form feed before the declaration",
         "line 3, column 1: byte 0x0C (form feed) outside printable ASCII"},
        {"a vertical tab before the declaration",
         "line 3, column 1: byte 0x0B (vertical tab) outside printable ASCII"},
        {"a comment line of 306 bytes without a comma",
         "line 1: a line of 306 bytes has no comma to cut it at"},
        {"300 blanks before the first value",
         "line 3, column 34: 301 blank bytes in a row (spaces, tabs, line ends) fill the 255 "
         "bytes the module reads as a line"},
        {"a first line of 300 blanks",
         "line 1: 301 blank bytes in a row (spaces, tabs, line ends) fill the 255 bytes the "
         "module reads as a line"},
        {"the array named otherwise than the defines (u_bits)",
         "line 3: the array is named u_bits, but the defines name t"},
        {"the array named otherwise than the defines (gs.m.bm_bits)",
         "line 3: the array is named gs.m.bm_bits, but the defines name gs_m"},
        {"defines with different prefixes (bar_width, t_height)",
         "line 3: the array is named t_bits, but the first define, bar_width on line 1, names "
         "bar, and only the first define counts"},
        {"hot-spot defines before width and height",
         "line 5: the array is named t_bits, but the first define, t_x_hot on line 1, names t_x: "
         "the hot-spot defines must follow the width and height"},
        {"a comment '/* #define t_width 99 */' after the defines",
         "line 5: the values end after 0 of 2 rows, and 2 of the 13 values of row 1; the width is "
         "99, from the #define inside other text on line 3 (one in a comment counts too), not the "
         "8 of line 1"},
        {"a second width define, larger than the values",
         "line 5: the values end after 1 of 2 rows; the width is 16, from the #define on line 3, "
         "not the 8 of line 1"},
        {"a comment among the values",
         "line 4: the values end after 1 of 2 rows; from line 4, column 10, '/* c */ 0x80' was "
         "skipped: text that is not a number is skipped to the next comma, and none follows it "
         "on its line"},
        {"values that end before the image does", "line 4: the values end after 1 of 2 rows"},
        {"width 0", "line 1: the width is 0; it must be above 0"},
        {"width -8", "line 1: the width is -8; it must be above 0"},
        {"height -2", "line 2: the height is -2; it must be above 0"},
        {"no height define",
         "line 2: no height is defined before t_bits ('#define t_height VALUE')"},
        {"'static unsigned int'",
         "line 3: 'static unsigned int' before t_bits names neither char nor short"},
        {"a declaration with no element type",
         "line 3: 'static' before t_bits names neither char nor short"},
        {"a first line '999' (a DXF comment)",
         "line 1: the text begins with 999, which marks a DXF drawing"},
        {"first lines '0' and 'SECTION' (a DXF section)",
         "line 1: the text begins with 0 and SECTION, which open a DXF drawing"},

        {"'0' and 'SECTION' split by a form feed",
         "line 1, column 2: byte 0x0C (form feed) outside printable ASCII"},

        {"values that end, rows counted", "line 12: the values end after 40 of 48 rows"},
        {"values that end after narrow rows taken many to a line",
         "line 4: the values end after 3 of 5 rows"},
        {"a byte 0xE9 in a Latin-1 comment",
         "line 7, column 14: byte 0xE9 outside printable ASCII"},
        {"UTF-8 in a comment", "line 1, column 5: byte 0xC3 outside printable ASCII"},
        {"a line of 300 bytes without a comma",
         "line 2: a line of 300 bytes has no comma to cut it at"},
        {"a long line with its comma past the first 255 bytes",
         "line 1: a line of 307 bytes has no comma in its first 255 bytes to cut it at"},
        {"the rest of a cut data line without a comma",
         "line 4, column 6: the rest of the line, 300 bytes, has no comma to cut it at"},
        {"a 16-bit row left half done, CR line ends",
         "line 5: the values end after 1 of 48 rows, and 2 of the 3 values of row 2"},
        {"a value after another without a comma",
         "line 4: the values end after 1 of 2 rows; from line 4, column 9, '0x80' was skipped: "
         "what follows a value is skipped to the next comma, and none follows it on its line"},
        {"a hot-spot define first, and an array of another name",
         "line 4: the array is named u_bits, but the first define, t_x_hot on line 1, names t_x"},
        {"an empty file", "the file is empty"},
        {"text without defines", "line 2: the text ends without a '#define NAME_width VALUE' line"},
        {"no array at all", "line 3: the text ends without the array t_bits that the defines name"},
        {"a declaration without its '{'",
         "line 3: the text ends before the '{' of t_bits, declared on line 3"},
        {"a width that is no number", "line 1: the width is 0 (from 'eight'); it must be above 0"},
    };
    // The table is static, built on the first call and shared by the tests, so the reference stays
    // valid after the return.
    return table;
}

// The full text the program prints for a refusal: the diagnosis, then the code's name and the
// module's words in brackets. The load's code serves for info as well, because info is compared
// with this text only where the probe already refuses.
std::string refusal(const Case& c) {
    const int32_t code = inputOf(c).load;
    return c.why + " (" + xbmhost::resultName(code) + ": " +
           (code == FLT_ERR_TEXT ? kText : kFormat) + ")";
}

// Asks the reader directly, without the program or the module, for both steps on the same text.
TEST(Diagnosis, TheReaderNamesThePlaceAndTheReason) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.input);
        const XbmInput& input = inputOf(c);
        const XbmBreak probe = breakOf(input.text, XbmStep::probe);
        const XbmBreak load = breakOf(input.text, XbmStep::load);
        EXPECT_EQ(load.code, input.load);
        // Tells a break among the values from one in the header; it has to agree with the shared
        // table, where a break in the values is one that the probe does not see.
        EXPECT_EQ(load.inValues, inValues(c));
        EXPECT_EQ(load.text(), c.why);
        EXPECT_EQ(probe.code, input.probe) << probe.text();
        // If only the values are broken, the probe finds nothing and its text is empty; otherwise
        // the probe and the load give the same words.
        EXPECT_EQ(probe.text(), inValues(c) ? "" : c.why);
    }
}

// The table's codes are the module's own, so the words are checked against real refusals.
TEST(Diagnosis, TheCodesAreTheModules) {
    xbmtest::ScratchDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.input);
        const XbmInput& input = inputOf(c);
        // The same name is used for each input, so every round replaces the file of the one
        // before.
        const std::string path = dir.write("in.xbm", input.text);
        xbmhost::ImageInfo info;
        // The probe and the load are checked separately, since an input broken only in its values
        // passes the first and fails the second.
        const xbmhost::Status probed = xbmtest::module().probe(path, info);
        EXPECT_EQ(probed.code, input.probe);
        xbmhost::Bitmap bitmap;
        EXPECT_EQ(xbmtest::module().load(path, bitmap).code, input.load);
    }
}

TEST(Diagnosis, InfoAndConvertSayWhereAndWhy) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.input);
        // The program is given this directory and the bare file name, so the expected lines begin
        // with in.xbm and not with a scratch path.
        xbmtest::ScratchDir dir;
        dir.write("in.xbm", inputOf(c).text);
        const auto info = runXbm({"info", "in.xbm"}, dir.path());
        // info succeeds on a file whose header is good, even though convert then refuses the same
        // file for its values.
        if (inValues(c)) {
            EXPECT_EQ(info.status, 0) << info.out;
            // rfind with a start of 0 can match only at the very beginning, so this checks the
            // prefix and leaves the rest of the line open.
            EXPECT_EQ(info.out.rfind("in.xbm: ", 0), 0u) << info.out;
            // Every diagnosis in the table that names a place starts with "line ", so its absence
            // shows that info added none.
            EXPECT_EQ(info.out.find("line "), std::string::npos) << info.out;
        } else {
            EXPECT_EQ(info.status, 1);
            // info puts a refusal on standard output, as the result for that file; convert puts
            // the same words on standard error, with the program's name in front.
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
    dir.write("u.xbm",
              xbmtest::xbmInput("the array named otherwise than the defines (u_bits)").text);
    // The JSON form still exits with 1 and goes to standard output, and its message holds what the
    // plain form prints after the file's name.
    const auto run = runXbm({"info", "--json", "u.xbm"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "{\"name\":\"u.xbm\",\"result\":\"error\",\"format\":\"XBM\",\"code\":-37,"
              "\"codeName\":\"FLT_ERR_TEXT\","
              "\"message\":\"line 3: the array is named u_bits, but the defines name t "
              "(FLT_ERR_TEXT: " +
                  kText + ")\"}\n");
}

TEST(Diagnosis, FilesTheModuleTakesGetNone) {
    // The names are string literals, so keeping bare pointers to them is sound; the texts are
    // stored as strings of their own.
    std::vector<std::pair<const char*, std::string>> good;
    for (const char* name :
         {"a plain file", "CR LF line ends", "one data line of 399 bytes without blanks",
          "hot-spot defines after width and height", "'{' on the line after the declaration",
          "a byte 0xE9 after the closing '};'", "254 blanks and a comma before the values"}) {
        good.emplace_back(name, xbmtest::xbmInput(name).text);
    }
    // This text comes from xbmText and not from the shared table, so the reader is also tried on
    // generated output.
    good.emplace_back("the text the module writes",
                      xbmtest::xbmText(xbmtest::pattern(13, 5, 2), "in"));
    for (const auto& [what, bytes] : good) {
        SCOPED_TRACE(what);
        // An empty text is how the reader says that it found no break; both steps have to say so
        // for a good file.
        EXPECT_EQ(breakOf(bytes, XbmStep::load).text(), "");
        EXPECT_EQ(breakOf(bytes, XbmStep::probe).text(), "");
        xbmtest::ScratchDir dir;
        dir.write("in.xbm", bytes);
        const auto info = runXbm({"info", "in.xbm"}, dir.path());
        EXPECT_EQ(info.status, 0) << info.out;
        const auto convert = runXbm({"convert", "in.xbm", "out.pbm"}, dir.path());
        EXPECT_EQ(convert.status, 0) << convert.err;
        // A good file has to convert in silence, without even a note on standard error.
        EXPECT_EQ(convert.err, "");
    }
}

// The words are added only to the module's refusal they explain.
TEST(Diagnosis, OtherStatusesComeBackAsTheyWent) {
    xbmtest::ScratchDir dir;
    // Two broken files are used: this one has a good header and too few values, the next one fails
    // in its header.
    const std::string values =
        dir.write("values.xbm", xbmtest::xbmInput("values that end before the image does").text);
    const std::string header = dir.write("header.xbm", xbmtest::xbmInput("width 0").text);
    // Its message is not the module's own wording for the code, which is what should keep it from
    // being replaced.
    const xbmhost::Status own{FLT_ERR_FORMAT, "the module reported an image of 0 x 2 pixels"};
    // Each row has one thing that stands in the way of a diagnosis: no error, a code that the text
    // does not explain, a message of other origin, a step that does not reach the break, or a file
    // that cannot be opened. In such cases the status has to come back whole.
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
        // The code and the message are both compared, as a diagnosis would leave the code alone
        // and change only the message.
        EXPECT_EQ(told.code, c.status.code);
        EXPECT_EQ(told.message, c.status.message);
    }
    // The counterpart to the table: the same file and code as in its row about the probe, but with
    // the load step, which does read the values. Here the words are added, so the rows above do
    // not pass merely because nothing is ever explained.
    const xbmhost::Status told =
        xbmcli::explainXbmRefusal(values, xbmhost::Status::of(FLT_ERR_TEXT), XbmStep::load);
    EXPECT_EQ(told.code, FLT_ERR_TEXT);
    EXPECT_EQ(told.message,
              "line 4: the values end after 1 of 2 rows (FLT_ERR_TEXT: " + kText + ")");
}

// A file read in pieces of every size gives the same words as the text at once.
TEST(Diagnosis, PiecesOfAnySizeGiveTheSameWords) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.input);
        // Pieces of 1 byte put a break between any two bytes, so words, line ends and numbers are
        // all split; 255 is the length the module reads as a line, and 256 is one more.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{255}, size_t{256}}) {
            // The load step is used because it covers the header and the values, so one run for
            // each size reaches every kind of break in the table.
            EXPECT_EQ(breakOf(inputOf(c).text, XbmStep::load, piece).text(), c.why) << piece;
        }
    }
}

}  // namespace
