/*
 * Builds one shared table of odd XBM texts, pairing the bytes of each with the codes that a probe
 * and a load must give. Most rows are joined from a few string constants, so a row shows just the
 * part it changes; two longer texts come from helper functions. The table is made on the first
 * call of xbmInputs and kept in a static vector. xbmInput searches that same vector by name and
 * hands out a reference into it.
 */
#include "support/xbm_inputs.h"

#include <stdexcept>

#include "xbmfilter/filter.h"

namespace xbmtest {
namespace {

using namespace std::string_literals;

// Short names for the two code columns that end each row, the probe's first and the load's second.
// A fault that shows only among the values gives OK, TEXT, since a probe does not read them; a
// fault the probe meets gives the same refusal twice.
constexpr int32_t OK = FLT_SUCCESS;
constexpr int32_t TEXT = FLT_ERR_TEXT;
constexpr int32_t FORMAT = FLT_ERR_FORMAT;

// Most inputs are this 8 x 2 file, ink at (0, 0) and (7, 1), with one thing changed.
const std::string kDefines = "#define t_width 8\n#define t_height 2\n";
// Stops after the '{' and a line end, so a row can append values of its own. The prefix t has to
// match the defines placed before it; rows that test another name or element type write out their
// own declaration.
const std::string kDeclaration = "static unsigned char t_bits[] = {\n";
// Width 8 takes one byte a row, lowest bit leftmost: 0x01 inks (0, 0), and 0x80, bit 7 of the
// second row, inks (7, 1). The image needs both values, so a row that raises the width or loses a
// value runs short.
const std::string kValues = "   0x01, 0x80 };\n";
// Must stay below the three strings it joins: constants of one file are initialized in the order
// they are defined.
const std::string kFile = kDefines + kDeclaration + kValues;

// 80 values on one line of 399 bytes, 8 x 80.
std::string longDataLine() {
    // The first value has no comma in front, so it takes 4 bytes and the other 79 take 5 each: 4 +
    // 79 * 5 = 399. With the comma behind each value, 51 values take 51 * 5 = 255 bytes, so a read
    // of 255 bytes ends exactly on a comma.
    std::string values = "0x01";
    // Even rows get 0x01 and odd rows 0x80, so a value lost or read twice at the cut would shift
    // the pattern and show in the pixels.
    for (int i = 1; i < 80; ++i) values += i % 2 == 0 ? ",0x01" : ",0x80";
    return "#define t_width 8\n#define t_height 80\n" + kDeclaration + values + "};\n";
}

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

// The groups stand in order: accepted, refused for text, refused for format. A new row needs a
// name no other row has, since suites look rows up by it. A \x escape takes in every hexadecimal
// digit that follows, so the character after one must not be a digit or a letter from a to f. A
// text with a NUL byte needs the s suffix, without which the string would end at the NUL.
std::vector<XbmInput> table() {
    // The rows that run short rest on counts. A width of 99 takes 13 bytes a row, 26 in all, and a
    // width of 16 takes 4 in all, where kValues has 2. In 16-bit elements a width of 40 takes 3
    // values a row, so 5 values end inside the second row. A missing comma costs a value: "0x01
    // 0x80, 0x02" gives 0x01 and 0x02, but "0x01 0x80" gives 0x01 alone. The 253 blanks and their
    // comma make 254 bytes, one under a read of 255.
    return {
        // Read by the module.
        {"a plain file", kFile, "the form every reader takes", OK, OK},
        {"CR LF line ends",
         "#define t_width 8\r\n#define t_height 2\r\n"
         "static unsigned char t_bits[] = {\r\n   0x01, 0x80 };\r\n",
         "a line end of two bytes is blank like any other", OK, OK},
        {"one data line of 399 bytes without blanks", longDataLine(),
         "a line longer than the 255 bytes read at once is cut after a comma and read on without "
         "loss",
         OK, OK},
        {"the text the module writes (blanks before commas and line ends)",
         "#define t_width 8 \n#define t_height 2 \nstatic unsigned char t_bits[] = { \n 0x01 ,\n "
         "0x80 }; \n",
         "the writer's own layout reads back", OK, OK},
        {"no closing '};'", kDefines + kDeclaration + "   0x01, 0x80,\n",
         "the values end where the image does: nothing after them is needed", OK, OK},
        {"a byte 0xE9 after the closing '};'", kFile + "/* \xe9t\xe9 */\n",
         "bytes after the values the image needs are never read", OK, OK},
        {"'{' on the line after the declaration",
         kDefines + "static unsigned char t_bits[] =\n{\n" + kValues,
         "the '{' may follow the declaration on a later line", OK, OK},
        {"values on the line of the '{'",
         kDefines + "static unsigned char t_bits[] = { 0x01, 0x80 };\n",
         "the values may begin right after the '{'", OK, OK},
        {"16-bit elements, 'static short'",
         "#define t_width 16\n#define t_height 2\nstatic short t_bits[] = {\n   0x8001, 0x0002 "
         "};\n",
         "'short' makes 16-bit elements, low byte first", OK, OK},
        {"16-bit elements, 'static unsigned short'",
         "#define t_width 16\n#define t_height 2\nstatic unsigned short t_bits[] = {\n   0x8001, "
         "0x0002 };\n",
         "'unsigned short' is 16-bit too", OK, OK},
        {"an 8-bit array named shortcut_bits",
         "#define shortcut_width 8\n#define shortcut_height 2\n"
         "static unsigned char shortcut_bits[] = {\n   0x01, 0x80 };\n",
         "'short' inside the array's name does not make it 16-bit", OK, OK},
        {"'static const unsigned char'",
         kDefines + "static const unsigned char t_bits[] = {\n" + kValues,
         "words before the element type are passed over", OK, OK},
        {"a declaration without 'static'", kDefines + "unsigned char t_bits[] = {\n" + kValues,
         "'static' is not needed", OK, OK},
        {"defines indented by blanks", "  " + kDefines + kDeclaration + kValues,
         "a define counts anywhere on its line", OK, OK},
        {"hot-spot defines after width and height",
         kDefines + "#define t_x_hot 3\n#define t_y_hot 1\n" + kDeclaration + kValues,
         "the hot spot is read past", OK, OK},
        {"values in decimal (1, 128)", kDefines + kDeclaration + "   1, 128 };\n",
         "values are C numbers of any base", OK, OK},
        {"values with one hexadecimal digit (0x1)", kDefines + kDeclaration + "   0x1, 0X80 };\n",
         "a hexadecimal value may have one digit, and an upper-case X", OK, OK},
        {"a value above 0xFF (0x180)", kDefines + kDeclaration + "   0x01, 0x180 };\n",
         "a value above its element's size gives its low bits", OK, OK},
        {"the width in hexadecimal (0x08)",
         "#define t_width 0x08\n#define t_height 2\n" + kDeclaration + kValues,
         "a define's value is a C number of any base", OK, OK},
        {"the width in octal (010)",
         "#define t_width 010\n#define t_height 2\n" + kDeclaration + kValues,
         "a leading 0 makes a define's value octal", OK, OK},
        {"values without a comma between them", kDefines + kDeclaration + "   0x01 0x80, 0x02 };\n",
         "what follows a value is skipped to the next comma", OK, OK},
        {"254 blanks and a comma before the values",
         kDefines + kDeclaration + std::string(253, ' ') + ",0x01, 0x80 };\n",
         "a run of blanks shorter than a line, cut at its comma, is read on", OK, OK},

        // Refused for their text.
        {"a byte 0xE9 in a comment before the defines", "/* \xe9t\xe9 */\n" + kFile,
         "a byte outside printable ASCII is refused in every line read, comments too", TEXT, TEXT},
        {"a byte 0xE9 in a comment among the values",
         kDefines + kDeclaration + "   0x01, /* \xe9t\xe9 */ 0x80 };\n",
         "the values' lines are held to printable ASCII as well; the probe never reads them", OK,
         TEXT},
        {"a NUL byte in a comment before the defines", "/* \0 */\n"s + kFile,
         "NUL is outside printable ASCII", TEXT, TEXT},
        {"'0' and 'SECTION' split by a form feed", "0\fSECTION\n" + kFile,
         "a form feed splits no drawing's words: the text is refused for the byte", TEXT, TEXT},
        {"a form feed before the declaration", kDefines + "\f" + kDeclaration + kValues,
         "a form feed is not blank", TEXT, TEXT},
        {"a vertical tab before the declaration", kDefines + "\v" + kDeclaration + kValues,
         "a vertical tab is not blank", TEXT, TEXT},
        {"a comment line of 306 bytes without a comma",
         "/* " + std::string(300, '0') + " */\n" + kFile,
         "a line longer than a read with no comma to cut it at is refused", TEXT, TEXT},
        {"300 blanks before the first value",
         kDefines + kDeclaration + std::string(300, ' ') + "0x01, 0x80 };\n",
         "blanks that fill a whole read among the values are refused", OK, TEXT},
        {"a first line of 300 blanks", std::string(300, ' ') + "\n" + kFile,
         "blanks that fill a whole read before the defines are refused", TEXT, TEXT},
        {"the array named otherwise than the defines (u_bits)",
         kDefines + "static unsigned char u_bits[] = {\n" + kValues,
         "the array must be the first define's prefix + _bits", TEXT, TEXT},
        {"the array named otherwise than the defines (gs.m.bm_bits)",
         "#define gs_m_width 8\n#define gs_m_height 2\nstatic char gs.m.bm_bits[] = {\n" + kValues,
         "a dotted array name is another name", TEXT, TEXT},
        {"defines with different prefixes (bar_width, t_height)",
         "#define bar_width 8\n#define t_height 2\n" + kDeclaration + kValues,
         "only the first define's prefix counts", TEXT, TEXT},
        {"hot-spot defines before width and height",
         "#define t_x_hot 3\n#define t_y_hot 1\n" + kFile,
         "a hot-spot define first makes the prefix t_x", TEXT, TEXT},
        {"a comment '/* #define t_width 99 */' after the defines",
         kDefines + "/* #define t_width 99 */\n" + kDeclaration + kValues,
         "a define inside a comment counts, and the values run out", OK, TEXT},
        {"a second width define, larger than the values",
         kDefines + "#define t_width 16\n" + kDeclaration + kValues,
         "the last width define counts, and the values run out", OK, TEXT},
        {"a comment among the values", kDefines + kDeclaration + "   0x01, /* c */ 0x80 };\n",
         "text that is no number is skipped to the next comma, so the values run out", OK, TEXT},
        {"values that end before the image does", kDefines + kDeclaration + "   0x01 };\n",
         "too few values are refused after the rows they fill", OK, TEXT},
        {"values that end, rows counted", fortyOf48Rows(),
         "the values of 40 of 48 rows, five to a line", OK, TEXT},
        {"values that end after narrow rows taken many to a line",
         "#define t_width 8\n#define t_height 5\n" + kDeclaration + "   0x01, 0x02, 0x03,\n",
         "rows of a byte decoded many to a line end where their values do", OK, TEXT},
        {"a byte 0xE9 in a Latin-1 comment",
         kDefines + "/*\n * An icon\n *\n * for the status bar\n * drawn: Jos\xe9 */\n" +
             kDeclaration + kValues,
         "Latin-1 deep in a header comment is refused", TEXT, TEXT},
        {"UTF-8 in a comment", "/* r\xc3\xa9sum\xc3\xa9 */\n" + kFile,
         "UTF-8 is outside printable ASCII", TEXT, TEXT},
        {"a line of 300 bytes without a comma",
         "#define t_width 8\n/*" + std::string(296, '-') + "*/\n#define t_height 2\n" +
             kDeclaration + kValues,
         "a long line without a comma between the defines", TEXT, TEXT},
        {"a long line with its comma past the first 255 bytes",
         "/* " + std::string(300, '-') + ", */\n" + kFile,
         "a line is cut only at a comma within its first read", TEXT, TEXT},
        {"the rest of a cut data line without a comma",
         kDefines + kDeclaration + "0x01," + std::string(300, 'a') + "\n",
         "what is left of a cut line needs a comma too", OK, TEXT},
        {"a 16-bit row left half done, CR line ends",
         "#define t_width 40\r#define t_height 48\rstatic short t_bits[] = {\r 0x01, 0x02, 0x03,\r"
         "0x04, 0x05 };\r",
         "a row of 16-bit values that ends within the row; CR alone ends lines", OK, TEXT},
        {"a value after another without a comma", kDefines + kDeclaration + "   0x01 0x80 };\n",
         "the value skipped for want of a comma leaves the image short", OK, TEXT},
        {"a hot-spot define first, and an array of another name",
         "#define t_x_hot 3\n" + kDefines + "static char u_bits[] = {\n" + kValues,
         "the first define names the prefix even when it is a hot spot", TEXT, TEXT},
        {"an empty file", "", "no text at all", TEXT, TEXT},
        {"text without defines", "hello\nworld\n", "text that never defines a width", TEXT, TEXT},
        {"no array at all", kDefines + "/* nothing more */\n", "defines without an array", TEXT,
         TEXT},
        {"a declaration without its '{'", kDefines + "static char t_bits[] =\n",
         "a declaration that never opens its values", TEXT, TEXT},

        // Refused for their format.
        {"width 0", "#define t_width 0\n#define t_height 2\n" + kDeclaration + kValues,
         "a size must be above 0", FORMAT, FORMAT},
        {"width -8", "#define t_width -8\n#define t_height 2\n" + kDeclaration + kValues,
         "a negative width is refused", FORMAT, FORMAT},
        {"height -2", "#define t_width 8\n#define t_height -2\n" + kDeclaration + kValues,
         "a negative height is refused", FORMAT, FORMAT},
        {"no height define", "#define t_width 8\n" + kDeclaration + kValues,
         "both sizes must be defined before the array", FORMAT, FORMAT},
        {"'static unsigned int'", kDefines + "static unsigned int t_bits[] = {\n" + kValues,
         "elements are char or short, nothing else", FORMAT, FORMAT},
        {"a declaration with no element type", kDefines + "static t_bits[] = {\n" + kValues,
         "an element type must be named", FORMAT, FORMAT},
        {"a width that is no number",
         "#define t_width eight\n#define t_height 2\n" + kDeclaration + kValues,
         "a define's value that is no number is 0", FORMAT, FORMAT},
        {"a first line '999' (a DXF comment)", "999\n" + kFile,
         "a text that begins as a DXF drawing is not taken for XBM", FORMAT, FORMAT},
        {"first lines '0' and 'SECTION' (a DXF section)", "0\nSECTION\n" + kFile,
         "a DXF section's opening is a drawing too", FORMAT, FORMAT},
    };
}

}  // namespace

const std::vector<XbmInput>& xbmInputs() {
    // Built once, even if threads race to the first call, and not changed afterwards, so
    // references to its rows stay good until the program ends. The table reads the string
    // constants above, so the first call has to come after they are initialized.
    static const std::vector<XbmInput> inputs = table();
    return inputs;
}

// Compares whole names, case and punctuation included, and takes the first match. The result
// refers into the static table, so a caller may keep it. An unknown name throws with the name
// quoted, rather than giving an empty text, which is itself one of the inputs.
const XbmInput& xbmInput(std::string_view name) {
    for (const XbmInput& input : xbmInputs()) {
        if (name == input.name) return input;
    }
    throw std::invalid_argument("no XBM input named '" + std::string(name) + "'");
}

}  // namespace xbmtest
