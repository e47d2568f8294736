// The header parser: width, height, element type and data offset, and the entry position kept.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Tools/Tools.h"
#include "support/fault_sweep.h"
#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbmfilter/filter.h"

namespace {

using xbmtest::FaultPlanReset;
using xbmtest::KernelFile;
using xbmtest::Ledger;
using xbmtest::repeat;
using xbmtest::show;

constexpr int64_t kAfterFirstBrace = -1;
constexpr int64_t kAfterLastBrace = -2;

// The fields after the wanted code have defaults, so a case that must fail can stop at its code;
// they are compared only when the parse succeeds.
struct HeaderCase {
    const char* what;  // null: the text names the case
    std::string text;
    int32_t want;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t isCharData = 0;
    int64_t dataOffset = kAfterFirstBrace;
};

std::string nameOf(const HeaderCase& c) {
    return c.what != nullptr ? std::string(c.what) + " " + show(c.text, 60) : show(c.text, 160);
}

// The data begins one past the brace. With the shared defines (42 bytes) and "static char
// foo_bits[] = {", the brace is at 67 and the offset 68. With the same declaration also in front,
// the first brace gives 26 and the last 95, which is why that case asks for the last one.
uint32_t expectedOffset(const HeaderCase& c) {
    if (c.dataOffset == kAfterFirstBrace) return static_cast<uint32_t>(c.text.find('{') + 1);
    if (c.dataOffset == kAfterLastBrace) return static_cast<uint32_t>(c.text.rfind('{') + 1);
    return static_cast<uint32_t>(c.dataOffset);
}

// Fixes the size at 10 × 3 and the prefix at foo; cases built on it expect that size unless they
// define it again, as a later define wins.
const std::string kDefines = "#define foo_width 10\n#define foo_height 3\n";

// A declaration that is found but lacks a usable size or element type gives FLT_ERR_FORMAT. Text
// that runs out before the declaration or its brace, or holds a character the reader refuses,
// gives FLT_ERR_TEXT.
TEST(XbmReadHeader, Table) {
    // Numbers follow C notation: 0x0A and 012 both give 10, 10abc stops at 10, and 99999999999 is
    // held at INT32_MAX, while zero and negative sizes are refused. The prefix comes from the
    // first define with a value: after bar_width, a declaration of foo_bits is not recognised and
    // the parse runs to the end of the text. A run of 200 line feeds is accepted, one of 255 is
    // not.
    const HeaderCase cases[] = {
        {nullptr, kDefines + "static char foo_bits[] = {\n 0x01, 0x02 };\n", FLT_SUCCESS, 10, 3, 1},
        {nullptr, kDefines + "static unsigned short foo_bits[] = { 0x0102,\n", FLT_SUCCESS, 10, 3,
         0},
        {"a char array whose name holds 'short' is 8-bit",
         "#define shortcut_width 8\n#define shortcut_height 1\n"
         "static unsigned char shortcut_bits[] = {\n0x01 };\n",
         FLT_SUCCESS, 8, 1, 1},
        {nullptr,
         "#define shortcut_width 8\n#define shortcut_height 1\nstatic short shortcut_bits[] = {\n",
         FLT_SUCCESS, 8, 1, 0},
        {"'short' after the name does not count",
         kDefines + "static char foo_bits[] = { /* short */\n", FLT_SUCCESS, 10, 3, 1},
        {"'short' before the name counts", kDefines + "/* short */ static char foo_bits[] = {\n",
         FLT_SUCCESS, 10, 3, 0},
        {nullptr, kDefines + "static unsigned int foo_bits[] = {\n", FLT_ERR_FORMAT},
        {"'char' after the name does not count", kDefines + "static foo_bits[] = { char\n",
         FLT_ERR_FORMAT},
        {"'{' two lines later", kDefines + "static char foo_bits[] =\n\n  {\n 0x01 };\n",
         FLT_SUCCESS, 10, 3, 1},
        {"'{' on a cut line", kDefines + "static char foo_bits[] =\n{" + repeat(" 0x00,", 50),
         FLT_SUCCESS, 10, 3, 1},
        {"declaration on a cut line",
         kDefines + "static char foo_bits[] = {" + repeat(" 0x00,", 50), FLT_SUCCESS, 10, 3, 1},
        {"'{' after a cut line",
         kDefines + "static char foo_bits[] =" + repeat(" 0,", 100) + "\n {\n", FLT_SUCCESS, 10, 3,
         1},
        {nullptr, "#define foo_width 0x0A\n#define foo_height 012\nstatic char foo_bits[] = {\n",
         FLT_SUCCESS, 10, 10, 1},
        {nullptr,
         "#define WIDTH 5\n#define foo_width 4\n#define foo_height 2\n#define foo_x_hot 3\n"
         "#define foo_y_hot 1\nstatic char foo_bits[] = {\n",
         FLT_SUCCESS, 4, 2, 1},
        {nullptr, "#define foo_width 4\nstatic char foo_bits[] = {\n", FLT_ERR_FORMAT},
        {nullptr, "#define foo_height 4\nstatic char foo_bits[] = {\n", FLT_ERR_FORMAT},
        {nullptr, "#define foo_width 0\n#define foo_height 4\nstatic char foo_bits[] = {\n",
         FLT_ERR_FORMAT},
        {nullptr, "#define foo_width 4\n#define foo_height 0\nstatic char foo_bits[] = {\n",
         FLT_ERR_FORMAT},
        {nullptr, "#define foo_width -8\n#define foo_height 4\nstatic char foo_bits[] = {\n",
         FLT_ERR_FORMAT},
        {nullptr, "#define foo_width 8\n#define foo_height -5\nstatic char foo_bits[] = {\n",
         FLT_ERR_FORMAT},
        {nullptr,
         "#define foo_width -2147483648\n#define foo_height 1\nstatic char foo_bits[] = {\n",
         FLT_ERR_FORMAT},
        {nullptr,
         "#define foo_width 99999999999\n#define foo_height 1\nstatic char foo_bits[] = {\n",
         FLT_SUCCESS, INT32_MAX, 1, 1},
        {"the first define sets the prefix",
         "#define bar_width 8\n#define foo_height 2\nstatic char foo_bits[] = {\n 0x01 };\n",
         FLT_ERR_TEXT},
        {"later prefixes are not compared",
         "#define bar_width 8\n#define foo_height 2\nstatic char bar_bits[] = {\n", FLT_SUCCESS, 8,
         2, 1},
        {"a define without a value sets no prefix",
         "#define foo_width\n#define bar_width 3\n#define bar_height 2\nstatic char bar_bits[] = "
         "{\n",
         FLT_SUCCESS, 3, 2, 1},
        {nullptr,
         "#define\n#define foo_width 3\n#define foo_height 2\nstatic char foo_bits[] = {\n",
         FLT_SUCCESS, 3, 2, 1},
        {nullptr, "#define\tfoo_width\t7\n#define foo_height\t2\nstatic char foo_bits[] = {\n",
         FLT_SUCCESS, 7, 2, 1},
        {nullptr, "#define foo_width 10abc\n#define foo_height 2\nstatic char foo_bits[] = {\n",
         FLT_SUCCESS, 10, 2, 1},
        {"a commented define counts",
         kDefines + "/* #define foo_width 99 */\nstatic char foo_bits[] = {\n", FLT_SUCCESS, 99, 3,
         1},
        {nullptr, kDefines + "#define foo_width 12\nstatic char foo_bits[] = {\n", FLT_SUCCESS, 12,
         3, 1},
        {"a declaration before the defines is skipped",
         "static char foo_bits[] = {\n" + kDefines + "static char foo_bits[] = {\n", FLT_SUCCESS,
         10, 3, 1, kAfterLastBrace},
        {nullptr, "static char foo_bits[] = {\n" + kDefines, FLT_ERR_TEXT},
        {nullptr, kDefines + "static char foo_bits[] =\n 0x01\n", FLT_ERR_TEXT},
        {nullptr, kDefines, FLT_ERR_TEXT},
        {nullptr, "", FLT_ERR_TEXT},
        {nullptr,
         "#define foo_width 10\r\n#define foo_height 3\r\nstatic char foo_bits[] = {\r\n 0x01 "
         "};\r\n",
         FLT_SUCCESS, 10, 3, 1},
        {"the text the writer makes",
         "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
         "static unsigned char my_pic_xbm_bits[] = { \n 0x01 , 0x02 ,\n 0xff , 0x03 }; \n",
         FLT_SUCCESS, 10, 2, 1},
        {"an empty identifier",
         "#define _width 10 \n#define _height 2 \nstatic unsigned char _bits[] = { \n", FLT_SUCCESS,
         10, 2, 1},
        {nullptr, kDefines + "/* caf\xe9 */\nstatic char foo_bits[] = {\n", FLT_ERR_TEXT},
        {nullptr, kDefines + "\x0b\nstatic char foo_bits[] = {\n", FLT_ERR_TEXT},
        {nullptr, kDefines + "\x0c\nstatic char foo_bits[] = {\n", FLT_ERR_TEXT},
        {nullptr, "#define foo_width 1\x80\n#define foo_height 3\nstatic char foo_bits[] = {\n",
         FLT_ERR_TEXT},
        {nullptr, kDefines + "static char foo_bits[] =\n\x80{\n", FLT_ERR_TEXT},
        {"255 LF before the declaration",
         kDefines + repeat("\n", 255) + "static char foo_bits[] = {\n", FLT_ERR_TEXT},
        {"255 LF before the '{'", kDefines + "static char foo_bits[] =" + repeat("\n", 256) + "{\n",
         FLT_ERR_TEXT},
        {"200 LF before the declaration",
         kDefines + repeat("\n", 200) + "static char foo_bits[] = {\n", FLT_SUCCESS, 10, 3, 1},
    };
    for (const auto& c : cases) {
        // The result must not depend on where the host stands. From the end of the text a parser
        // that did not seek to the start itself would find nothing, and for short texts, such as
        // the empty one, 5 lies beyond the end.
        for (const int64_t entry : {int64_t{0}, int64_t{5}, static_cast<int64_t>(c.text.size())}) {
            KernelFile file(c.text);
            file.seek(entry);
            // Taken after the file is open, so the file's own handle is part of the starting
            // balance and only what the parser keeps would show.
            Ledger ledger;
            xbm::XbmHeader header{};
            // Old values in the record, which a successful parse must clear even though the header
            // text says nothing about these fields.
            header.xPos = 77;
            header.yPos = 78;
            header.invert = 79;
            // Points at a literal and not at a kernel block, so the parser may only overwrite it,
            // never release it.
            header.name = const_cast<char*>("stale");
            const int32_t rc = xbm::xbmReadHeader(file.handle(), &header);
            const std::string name = nameOf(c) + " from " + std::to_string(entry);
            EXPECT_EQ(rc, c.want) << name;
            // The fields are compared only when success was both wanted and given; a wrong code is
            // then reported once, without a string of follow-up failures.
            if (rc == FLT_SUCCESS && c.want == FLT_SUCCESS) {
                EXPECT_EQ(header.width, c.width) << name;
                EXPECT_EQ(header.height, c.height) << name;
                EXPECT_EQ(header.isCharData, c.isCharData) << name << ": element type";
                EXPECT_EQ(header.dataOffset, expectedOffset(c)) << name << ": data offset";
                EXPECT_EQ(header.xPos, 0) << name << ": the record was not cleared";
                EXPECT_EQ(header.yPos, 0) << name;
                EXPECT_EQ(header.invert, 0) << name;
            }
            // Checked for failed parses too: the prefix is working memory of the parse, and a
            // pointer left here would lead to a released block.
            EXPECT_EQ(header.name, nullptr) << name << ": the prefix must not outlive the parse";
            EXPECT_EQ(file.position(), entry) << name << ": entry position not restored";
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

TEST(XbmReadHeader, NullRecordIsRefusedBeforeTheFileIsTouched) {
    FaultPlanReset reset;
    KernelFile file(kDefines + "static char foo_bits[] = {\n");
    file.seek(7);
    Ledger ledger;
    // The seek above was a kernel call as well. Starting the counts afresh here makes the zeros
    // below speak for the parser alone.
    QuarnelFailNone();
    EXPECT_EQ(xbm::xbmReadHeader(file.handle(), nullptr), FLT_ERR_TEXT);
    // The counts are read before position(), which itself seeks and would add to them.
    EXPECT_EQ(QuarnelCalls(QUARNEL_OP_SEEK), 0);
    EXPECT_EQ(QuarnelCalls(QUARNEL_OP_READ), 0);
    EXPECT_EQ(file.position(), 7);
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(XbmReadHeader, PrefixAllocationFailureEndsTheParse) {
    // Declared first and so destroyed last: the plan is lifted however the test ends and cannot
    // reach the tests after it.
    FaultPlanReset reset;
    KernelFile file(kDefines + "static char foo_bits[] = {\n");
    file.seek(9);
    Ledger ledger;
    // Armed only once the file is open and placed, so the first allocation counted is one made by
    // the parser.
    QuarnelFailNth(QUARNEL_OP_ALLOC, 1);
    xbm::XbmHeader header{};
    EXPECT_EQ(xbm::xbmReadHeader(file.handle(), &header), FLT_ERR_NO_MEMORY);
    EXPECT_EQ(header.name, nullptr);
    // The plan concerns allocations only, so the seek behind this query is not affected by it.
    EXPECT_EQ(file.position(), 9);
    EXPECT_LEDGER_BALANCED(ledger);
}

// Fails every seek and every read of a complete parse in turn.
TEST(XbmReadHeader, EveryKernelFailureGivesItsCode) {
    // The brace stands on the declaration's line, two lines below it, and on a line too long for
    // one read, so the failures fall on different paths through the parser.
    const std::string texts[] = {
        kDefines + "static char foo_bits[] = {\n 0x01 };\n",
        kDefines + "static char foo_bits[] =\n\n  {\n",
        kDefines + "static char foo_bits[] =\n{" + repeat(" 0x00,", 50),
    };
    // Neither the start of the text nor the place where a parse ends, so a position of 4
    // afterwards proves that the restore took place.
    constexpr int64_t kEntry = 4;
    const struct {
        QuarnelOperation operation;
        int32_t want;
        int64_t atLeast;    // calls of a complete parse
        bool lastRestores;  // the last call is the restore of the entry position itself
    } plans[] = {{QUARNEL_OP_SEEK, FLT_ERR_SEEK, 4, true},
                 {QUARNEL_OP_READ, FLT_ERR_READ, 3, false}};
    // Holds no kernel resource; the name is only compared with null and never read through.
    struct Parsed {
        int32_t rc;
        const char* name;
        int64_t position;
    };
    for (const auto& text : texts) {
        // The file lives inside the attempt, so it is closed again before the sweep checks the
        // ledger, and each run starts from a fresh handle at the entry position.
        const auto attempt = [&](xbmtest::FaultPlan& plan) {
            KernelFile file(text);
            file.seek(kEntry);
            xbm::XbmHeader header{};
            const int32_t rc = plan([&] { return xbm::xbmReadHeader(file.handle(), &header); });
            // Reads the position after the plan is over, so this seek is neither counted nor made
            // to fail.
            return Parsed{rc, header.name, file.position()};
        };
        for (const auto& plan : plans) {
            xbmtest::FaultSweep sweep(show(text), plan.operation);
            // Every text must parse on an intact kernel; otherwise an error in the sweep could
            // come from the text and not from the failed call.
            ASSERT_EQ(sweep.intact(attempt).rc, FLT_SUCCESS) << show(text);
            // Guards against a sweep that passes because it had hardly anything to fail: a
            // complete parse makes at least 4 seeks and 3 reads.
            ASSERT_GE(sweep.intactCalls(), plan.atLeast) << show(text);
            // The surviving run is not looked at here, but failEach still checks that each seek or
            // read of the intact parse has failed once.
            sweep.failEach(attempt, [&](const Parsed& parsed, const xbmtest::FaultStep& step) {
                EXPECT_EQ(parsed.rc, plan.want) << step.what;
                EXPECT_EQ(parsed.name, nullptr) << step.what;
                // The first seek asks for the entry position; the last one is the restore itself.
                if (!(plan.lastRestores && step.n == step.intact)) {
                    EXPECT_EQ(parsed.position, kEntry) << step.what;
                }
            });
        }
    }
}

}  // namespace
