// The row decoder: element values to host rows, bit order reversed, and where each row leaves
// the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tools/Tools.h"
#include "reference/one_call.h"
#include "support/fault_sweep.h"
#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbmfilter/filter.h"

namespace {

using xbmtest::FaultPlanReset;
using xbmtest::hex;
using xbmtest::KernelFile;
using xbmtest::Ledger;
using xbmtest::repeat;
using xbmtest::show;

// Real file offsets are never negative, so the three sentinels cannot collide with one. This one
// is also the default in RowStep, which is why the failing steps of the table can leave the
// position out.
constexpr int64_t kUnchecked = -1;
constexpr int64_t kAtEnd = -2;    // the file's size
constexpr int64_t kPastEnd = -3;  // one past the file's size: past a last line without LF

// Wanted bytes for a text whose elements count up from first: reversedRange(0, 3) is 0x00, 0x80,
// 0x40, the values 0, 1 and 2 with their bits reversed. A second row continues at the first one's
// count, as in reversedRange(51, 51).
std::vector<uint8_t> reversedRange(int first, int count) {
    std::vector<uint8_t> out;
    for (int i = first; i < first + count; ++i)
        out.push_back(xbmtest::reversedBits(static_cast<unsigned>(i)));
    return out;
}

// The wanted outcome of one xbmReadRow call. The steps of a case run in order on one open file, so
// each starts where the one before left the cursor.
struct RowStep {
    int32_t rc;
    std::vector<uint8_t> row;  // on success
    int64_t position = kUnchecked;
};

struct RowCase {
    const char* what;  // null: the text names the case
    std::string text;
    int32_t width;
    // Nonzero: an element fills one byte. Zero: it fills two, low byte first, so 0x0102 becomes
    // 0x40, 0x80, which are 0x02 and 0x01 reversed.
    uint8_t isCharData;
    // A failing step has to come last, because the loop stops at the first failure.
    std::vector<RowStep> steps;
};

// Turns the sentinels into offsets for the case's own text: " 0x01 };" has 8 characters, so kAtEnd
// gives 8 and kPastEnd gives 9. Other values pass through unchanged.
int64_t resolve(int64_t position, const std::string& text) {
    if (position == kAtEnd) return static_cast<int64_t>(text.size());
    if (position == kPastEnd) return static_cast<int64_t>(text.size()) + 1;
    return position;
}

TEST(XbmReadRow, Table) {
    constexpr uint8_t kChar = 1;
    constexpr uint8_t kShort = 0;
    // Two cases traced. Odd row size: 24 pixels are 3 bytes, so 0x0201 gives 0x80, 0x40 and 0x0403
    // gives only 0xC0; its 0x04 is dropped and the next row starts at 0x0605, offset 16.
    // Saturation: 0xFFFFFF00 is clamped to 0x7FFFFFFF before the low byte is taken, giving 0xFF
    // where a plain mask would give 0x00. In the cut cases an entry such as "0x00," has five
    // characters, so 51 of them end at offset 255.
    const RowCase cases[] = {
        {"10 wide, 8-bit",
         " 0x01, 0x80,\n 0xff, 0x03 };",
         10,
         kChar,
         {{FLT_SUCCESS, {0x80, 0x01}, 12},
          {FLT_SUCCESS, {0xFF, 0xC0}, kPastEnd},
          {FLT_ERR_TEXT, {}}}},
        {"10 wide, 16-bit",
         " 0x0102, 0x8000 };",
         10,
         kShort,
         {{FLT_SUCCESS, {0x40, 0x80}, 8},
          {FLT_SUCCESS, {0x00, 0x01}, kPastEnd},
          {FLT_ERR_TEXT, {}}}},
        {"junk up to the next comma is skipped",
         " 0x01, junk, 0x02, 0x03 };",
         12,
         kChar,
         {{FLT_SUCCESS, {0x80, 0x40}, 18}, {FLT_ERR_TEXT, {}}}},
        {"saturated before the mask",
         "0xFFFFFF00, 0x80000000, -0x80000001,",
         24,
         kChar,
         {{FLT_SUCCESS, {0xFF, 0xFF, 0x00}, kAtEnd}}},
        {"decimal, octal, negative, wide values",
         "255, 0377, 0xff, -1, 0x1FF, 0x100, 0XAB,",
         56,
         kChar,
         {{FLT_SUCCESS, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xD5}, kAtEnd}}},
        {"negative 16-bit values",
         "-1, -2,",
         32,
         kShort,
         {{FLT_SUCCESS, {0xFF, 0xFF, 0x7F, 0xFF}, kAtEnd}}},
        {"16-bit decimal and saturated",
         "258, 0x7FFFFFFF, -0x80000001,",
         48,
         kShort,
         {{FLT_SUCCESS, {0x40, 0x80, 0xFF, 0xFF, 0x00, 0x00}, kAtEnd}}},
        {"a value without a comma after it is skipped",
         "0x01 0x02, 0x03,",
         16,
         kChar,
         {{FLT_SUCCESS, {0x80, 0xC0}, kAtEnd}}},
        {"odd row size drops the last element's second byte",
         " 0x0201, 0x0403, 0x0605, 0x0807,",
         24,
         kShort,
         {{FLT_SUCCESS, {0x80, 0x40, 0xC0}, 16}, {FLT_SUCCESS, {0xA0, 0x60, 0xE0}, kAtEnd}}},
        {"one-byte rows of 16-bit elements",
         " 0x0301, 0x0002,",
         1,
         kShort,
         {{FLT_SUCCESS, {0x80}, 8}, {FLT_SUCCESS, {0x40}, kAtEnd}}},
        {"one element a line, no commas",
         " 0x01\n 0x02\n",
         16,
         kChar,
         {{FLT_SUCCESS, {0x80, 0x40}, 12}}},
        {"rows ending inside a line",
         " 0x01, 0x02, 0x03 };",
         8,
         kChar,
         {{FLT_SUCCESS, {0x80}, 6},
          {FLT_SUCCESS, {0x40}, 12},
          {FLT_SUCCESS, {0xC0}, kPastEnd},
          {FLT_ERR_TEXT, {}}}},
        {"rows ending at the last comma of a line",
         "0x01,\n0x02,\n",
         8,
         kChar,
         {{FLT_SUCCESS, {0x80}, 5}, {FLT_SUCCESS, {0x40}, 11}, {FLT_ERR_TEXT, {}}}},
        {"data running out",
         " 0x01 };",
         8,
         kChar,
         {{FLT_SUCCESS, {0x80}, kPastEnd}, {FLT_ERR_TEXT, {}}}},
        {"data running out inside a row, past '};'", " 0x01 };\n", 16, kChar, {{FLT_ERR_TEXT, {}}}},
        {"data running out, text after '};'",
         " 0x01, 0x02 };\nstatic char x[] = { 0x03 };\n",
         24,
         kChar,
         {{FLT_ERR_TEXT, {}}}},
        {"junk before the first value", "junk, 0x01,", 8, kChar, {{FLT_SUCCESS, {0x80}, kAtEnd}}},
        {"blank lines and a brace before the values",
         "\n\n { \n 0x01,",
         8,
         kChar,
         {{FLT_SUCCESS, {0x80}, kAtEnd}}},
        {"bits past the last pixel are kept",
         " 0xff, 0xff,",
         10,
         kChar,
         {{FLT_SUCCESS, {0xFF, 0xFF}, kAtEnd}}},
        {"a byte outside printable ASCII", " 0x01, \x80", 16, kChar, {{FLT_ERR_TEXT, {}}}},
        {"a row across cut lines",
         xbmtest::entries(0, 100, "", 2, ","),
         8 * 60,
         kChar,
         {{FLT_SUCCESS, reversedRange(0, 60), 300}, {FLT_ERR_TEXT, {}}}},
        {"rows ending exactly at cuts",
         xbmtest::entries(0, 102, "", 2, ","),
         8 * 51,
         kChar,
         {{FLT_SUCCESS, reversedRange(0, 51), 255}, {FLT_SUCCESS, reversedRange(51, 51), kAtEnd}}},
        {"rows ending inside cut lines",
         xbmtest::entries(0, 100, "", 2, ","),
         8 * 50,
         kChar,
         {{FLT_SUCCESS, reversedRange(0, 50), 250}, {FLT_SUCCESS, reversedRange(50, 50), kAtEnd}}},
        {"rows ending inside cut lines with blanks",
         xbmtest::entries(0, 100, " ", 2, ","),
         8 * 50,
         kChar,
         {{FLT_SUCCESS, reversedRange(0, 50), 300}, {FLT_SUCCESS, reversedRange(50, 50), kAtEnd}}},
        {"decimal rows across cut lines",
         xbmtest::entries(0, 200, "", 0, ","),
         8 * 70,
         kChar,
         {{FLT_SUCCESS, reversedRange(0, 70), kUnchecked},
          {FLT_SUCCESS, reversedRange(70, 70), kUnchecked},
          {FLT_ERR_TEXT, {}}}},
    };
    for (const auto& c : cases) {
        // The file is opened before the ledger starts and stays open past the balance check, so
        // the check is about the row reads between them.
        KernelFile file(c.text);
        Ledger ledger;
        xbm::XbmHeader header{};
        header.width = c.width;
        header.isCharData = c.isCharData;
        // Rounds up to whole bytes: 10 pixels give 17 / 8 = 2, and 1 pixel gives 1. The decoder
        // refuses a size that does not match the width.
        const auto rowBytes = static_cast<uint32_t>((c.width + 7) / 8);
        const std::string name = std::string(c.what) + " " + show(c.text, 48) + ", width " +
                                 std::to_string(c.width) +
                                 (c.isCharData != 0 ? ", 8-bit" : ", 16-bit");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const RowStep& step = c.steps[i];
            // The filler makes a byte the decoder left unwritten show up where 0x00 is wanted; a
            // zeroed buffer would hide it.
            std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0xEE);
            const int32_t rc = xbm::xbmReadRow(file.handle(), &header, row.data(), rowBytes);
            EXPECT_EQ(rc, step.rc) << name << ", row " << i;
            // Rows are compared only when success was both wanted and returned. A wrong code has
            // been reported above, and a failing step has no wanted bytes.
            if (rc == FLT_SUCCESS && step.rc == FLT_SUCCESS) {
                EXPECT_EQ(row, step.row)
                    << name << ", row " << i << ": have " << hex(row) << ", want " << hex(step.row);
            }
            // Checked before the break, so a step can also pin the cursor after a failure. The
            // next row is decoded from this position, so an error here would shift everything
            // after it.
            if (step.position != kUnchecked) {
                EXPECT_EQ(file.position(), resolve(step.position, c.text))
                    << name << ": position after row " << i;
            }
            // After an unexpected failure the later steps would only repeat the same fault, so
            // they are not run.
            if (rc != FLT_SUCCESS) break;
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(XbmReadRow, RefusesAWrongRowSizeBeforeReading) {
    struct Case {
        int32_t width;
        int32_t rowBytes;
        int32_t want;
    };
    // Division truncates toward zero: width -9 gives -2 / 8 = 0, so a size of 0 matches and
    // succeeds. Width -20 gives -1, yet the matching -1 is refused. INT32_MAX pixels need
    // 268435456 bytes, one more than the size passed, so that call must fail before it touches the
    // 4-byte buffer.
    const Case cases[] = {
        {10, 2, FLT_SUCCESS},
        {10, 1, FLT_ERR_BUFFER},
        {10, 3, FLT_ERR_BUFFER},
        {8, 1, FLT_SUCCESS},
        {9, 1, FLT_ERR_BUFFER},
        {0, 0, FLT_SUCCESS},
        {0, 1, FLT_ERR_BUFFER},
        {-9, 0, FLT_SUCCESS},
        {-20, -1, FLT_ERR_BUFFER},
        {1, -1, FLT_ERR_BUFFER},
        {INT32_MAX, 268435455, FLT_ERR_BUFFER},
    };
    for (const auto& c : cases) {
        FaultPlanReset reset;
        KernelFile file(" 0x01, 0x02, 0x03,");
        Ledger ledger;
        xbm::XbmHeader header{};
        header.width = c.width;
        header.isCharData = 1;
        uint8_t row[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // Placed after the file is set up and directly before the call whose reads are counted
        // below.
        QuarnelFailNone();
        // A negative size arrives as its unsigned form, near 2^32.
        EXPECT_EQ(xbm::xbmReadRow(file.handle(), &header, row, static_cast<uint32_t>(c.rowBytes)),
                  c.want)
            << "width " << c.width << ", rowBytes " << c.rowBytes;
        // A zero-size row succeeds without needing any data, so it is held to the same rule as a
        // refusal: no read and an unmoved cursor.
        if (c.want != FLT_SUCCESS || c.rowBytes == 0) {
            EXPECT_EQ(QuarnelCalls(QUARNEL_OP_READ), 0) << "width " << c.width << ": read anyway";
            EXPECT_EQ(file.position(), 0) << "width " << c.width;
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(XbmReadRow, NullRowIsRefused) {
    KernelFile file(" 0x01,");
    Ledger ledger;
    xbm::XbmHeader header{};
    header.width = 8;
    header.isCharData = 1;
    // The size 1 is right for 8 pixels, so the null pointer alone causes the refusal.
    EXPECT_EQ(xbm::xbmReadRow(file.handle(), &header, nullptr, 1), FLT_ERR_BUFFER);
    EXPECT_EQ(file.position(), 0);
    EXPECT_LEDGER_BALANCED(ledger);
}

// Every seek and every read of two rows fails in turn; the seek back to the cursor included.
TEST(XbmReadRow, EveryKernelFailureGivesItsCode) {
    // Row one takes all of the first line. Row two ends after 0x03, inside the second line, so the
    // cursor has to be set back from what was read.
    const std::string text = " 0x01, 0x80,\n 0xff, 0x03, 0x07, 0x08 };";
    // Each attempt gets a new file, so every run makes the same sequence of kernel calls. Opening
    // it stays outside the lambda given to plan, which holds just the two row reads.
    const auto attempt = [&](xbmtest::FaultPlan& plan) {
        KernelFile file(text);
        xbm::XbmHeader header{};
        header.width = 10;
        header.isCharData = 1;
        uint8_t row[2];
        return plan([&] {
            int32_t rc = xbm::xbmReadRow(file.handle(), &header, row, 2);
            // The second row is read only after a success, so the code returned is that of the
            // first failure.
            if (rc == FLT_SUCCESS) rc = xbm::xbmReadRow(file.handle(), &header, row, 2);
            return rc;
        });
    };
    const struct {
        QuarnelOperation operation;
        int64_t count;
        int32_t want;
        const char* why;
    } plans[] = {
        {QUARNEL_OP_SEEK, 6, FLT_ERR_SEEK, "two lines read, each row seeking back to its cursor"},
        {QUARNEL_OP_READ, 2, FLT_ERR_READ, "a read for each line"}};
    for (const auto& plan : plans) {
        xbmtest::FaultSweep sweep("two rows", plan.operation);
        ASSERT_EQ(sweep.intact(attempt), FLT_SUCCESS);
        // The exact count is part of the test: a decoder that seeks or reads more or less often
        // for the same two rows needs new numbers in plans.
        ASSERT_EQ(sweep.intactCalls(), plan.count) << plan.why;
        sweep.failEach(attempt, [&](int32_t rc, const xbmtest::FaultStep& step) {
            EXPECT_EQ(rc, plan.want) << step.what;
        });
    }
}

}  // namespace
