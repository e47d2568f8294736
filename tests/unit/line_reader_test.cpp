// The line reader and the number parser that the header parser and the row decoder share.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "Tools/Tools.h"
#include "reference/one_call.h"
#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbmfilter/filter.h"

namespace {

using xbmtest::cat;
using xbmtest::FaultPlanReset;
using xbmtest::KernelFile;
using xbmtest::Ledger;
using xbmtest::repeat;
using xbmtest::show;

// "0x00,0x01,..." with no blank and no line break: a cut in the middle of a value shows.
std::string packedValues(int count) { return xbmtest::entries(0, count, "", 2, ","); }

// One read each: seek to start, read a line, then compare the code, the text and the file's place.
// The text is compared on success alone, so the failing rows leave it empty. The position may lie
// one past the last byte, because a line that ends with the file counts the break it does not
// have: "abc" ends at 4.
struct LineCase {
    const char* what;  // shown instead of the text when the text is long; null: show the text
    std::string text;
    int64_t start;
    int32_t want;
    std::string line;  // on success
    int64_t position;  // where the file stands afterwards
};

// The start is part of the name because some rows read the same text from different offsets, such
// as crlf from 0, 8 and 13.
std::string nameOf(const LineCase& c) {
    return (c.what != nullptr ? std::string(c.what) : show(c.text)) + " from " +
           std::to_string(c.start);
}

TEST(XbmReadLine, Table) {
    // Twelve bytes, read in three steps. From 0 the two leading LFs become blanks and the CR at 7
    // ends the line, so the next read starts at 8. There the LF of the CR LF pair becomes a blank
    // before xyz, and the read ends at 13, one past the end. From 13 nothing is left to read,
    // which is FLT_ERR_TEXT.
    const std::string crlf = "\n\n  abc\r\nxyz";
    // The 95 characters from the blank to '~', all accepted; the table expects position 96 because
    // the absent break is counted.
    const std::string printable = [] {
        std::string s;
        for (int c = 0x20; c <= 0x7E; ++c) s += static_cast<char>(c);
        return s;
    }();
    // Entries of 6 bytes put commas at 4, 10, 16 and so on. The last one inside the 255-byte
    // window is at 250, so the first read keeps 251 bytes; the second takes the remaining 49 and
    // ends at 301.
    const std::string blanks = repeat("0x00, ", 50);
    // Entries of 5 bytes fill the window exactly, since 51 x 5 = 255. With one blank in front, the
    // last comma in the window moves to 250 and the cut comes at 251.
    const std::string packed = packedValues(100);
    const LineCase cases[] = {
        {nullptr, crlf, 0, FLT_SUCCESS, "    abc", 8},
        {nullptr, crlf, 8, FLT_SUCCESS, " xyz", 13},
        {nullptr, crlf, 13, FLT_ERR_TEXT, "", 13},
        {nullptr, "abc", 0, FLT_SUCCESS, "abc", 4},
        {nullptr, "", 0, FLT_ERR_TEXT, "", 0},
        {nullptr, "xx\nyy\n", 3, FLT_SUCCESS, "yy", 6},
        {nullptr, "a\tb\n", 0, FLT_SUCCESS, "a b", 4},
        {nullptr, "\t x\n", 0, FLT_SUCCESS, "  x", 4},
        {nullptr, "ab\rcd", 0, FLT_SUCCESS, "ab", 3},
        {nullptr, "\r\nabc", 0, FLT_SUCCESS, "  abc", 6},
        {nullptr, " \n", 0, FLT_SUCCESS, "  ", 3},
        {nullptr, "ab\n\x80", 0, FLT_SUCCESS, "ab", 3},
        {nullptr, printable, 0, FLT_SUCCESS, printable, 96},
        // Bytes outside printable ASCII: no seek, the file stays where the read left it.
        {nullptr,
         "ab\x80"
         "cd",
         0, FLT_ERR_TEXT, "", 5},
        {nullptr, "ab\x0b", 0, FLT_ERR_TEXT, "", 3},
        {nullptr, "ab\x0c", 0, FLT_ERR_TEXT, "", 3},
        {nullptr, "a\x7f", 0, FLT_ERR_TEXT, "", 2},
        {nullptr, "a\xff\n", 0, FLT_ERR_TEXT, "", 3},
        {nullptr, std::string("a\0b", 3), 0, FLT_ERR_TEXT, "", 3},
        {nullptr, "\x1b", 0, FLT_ERR_TEXT, "", 1},
        {nullptr, "\n\x01", 0, FLT_ERR_TEXT, "", 2},
        // The 255-byte window.
        {"254 'a' then LF", repeat("a", 254) + "\n", 0, FLT_SUCCESS, repeat("a", 254), 255},
        {"255 'a'", repeat("a", 255), 0, FLT_ERR_TEXT, "", 255},
        {"255 'a' then LF", repeat("a", 255) + "\n", 0, FLT_ERR_TEXT, "", 255},
        {"255 LF then 'x'", repeat("\n", 255) + "x\n", 0, FLT_ERR_TEXT, "", 255},
        {"255 blanks", repeat(" ", 300), 0, FLT_ERR_TEXT, "", 255},
        {"253 LF then 'x' LF", repeat("\n", 253) + "x\n", 0, FLT_SUCCESS, repeat(" ", 253) + "x",
         255},
        // Cut after the last comma; the next read starts right after it.
        {"300 bytes of '0x00, '", blanks, 0, FLT_SUCCESS, blanks.substr(0, 251), 251},
        {"'0x00, ' x50 from 251", blanks, 251, FLT_SUCCESS, blanks.substr(251), 301},
        {"' ' then '0x00,0x01,...'", cat(" ", packed), 0, FLT_SUCCESS,
         cat(" ", packed.substr(0, 250)), 251},
        {"'0x00,0x01,...'", packed, 0, FLT_SUCCESS, packed.substr(0, 255), 255},
        {"'a,' then 253 'b'", cat("a,", repeat("b", 253)), 0, FLT_SUCCESS, "a,", 2},
        {"',' then 254 blanks", cat(",", repeat(" ", 254)), 0, FLT_SUCCESS, ",", 1},
    };
    for (const auto& c : cases) {
        KernelFile file(c.text);
        file.seek(c.start);
        Ledger ledger;
        char line[xbm::kLineBufferSize];
        // The filler makes the reader's own writes visible: without it, a zero at byte 255 could
        // be one the stack happened to hold.
        std::memset(line, '#', sizeof line);
        const int32_t rc = xbm::xbmReadLine(file.handle(), line, nullptr);
        EXPECT_EQ(rc, c.want) << nameOf(c);
        // Both codes must be success: after an unexpected failure the buffer need not hold a line,
        // and after an unexpected success the table has no text to compare with.
        if (rc == FLT_SUCCESS && c.want == FLT_SUCCESS) {
            EXPECT_EQ(std::string(line), c.line)
                << nameOf(c) << ": have " << show(line) << ", want " << show(c.line);
        }
        // Checked after failed reads too, so the buffer ends in a zero whatever the result.
        EXPECT_EQ(line[xbm::kLineBufferSize - 1], 0) << nameOf(c) << ": byte 255 must be 0";
        EXPECT_EQ(file.position(), c.position) << nameOf(c) << ": position afterwards";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// The files are read from 0, so the reported count and the position afterwards must be the same
// number. That includes the absent break at the end of "abc" and a cut that stops short of the
// window.
TEST(XbmReadLine, ReportsHowFarTheFileMoved) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t want;
    };
    const Case cases[] = {
        {"line with LF", "abc\nd", 4},
        {"line at the end of the file", "abc", 4},
        {"cut line", cat(" ", packedValues(100)), 251},
        {"cut line ending at the window", packedValues(100), 255},
    };
    for (const auto& c : cases) {
        KernelFile file(c.text);
        Ledger ledger;
        char line[xbm::kLineBufferSize];
        uint32_t consumed = 0;
        ASSERT_EQ(xbm::xbmReadLine(file.handle(), line, &consumed), FLT_SUCCESS) << c.what;
        EXPECT_EQ(consumed, c.want) << c.what;
        EXPECT_EQ(file.position(), c.want) << c.what;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Text without line breaks, tabs or CRs comes back unchanged when the cut lines are joined:
// no byte is lost or read twice at a cut.
TEST(XbmReadLine, CutLinesJoinToTheOriginalText) {
    const std::string cases[] = {
        packedValues(51),
        packedValues(52),
        packedValues(100),
        cat(" ", packedValues(200)),
        cat("  ", packedValues(300)),
        repeat("0x00, ", 200),
        xbmtest::entries(0, 120, "", 0, ","),
        xbmtest::entries(0, 300, "", 4, " ,"),
    };
    for (const auto& text : cases) {
        KernelFile file(text);
        Ledger ledger;
        std::string joined;
        char line[xbm::kLineBufferSize];
        int32_t rc = FLT_SUCCESS;
        int reads = 0;
        // The limit ends the loop if the reader stands still; these texts need far fewer reads.
        // Running into it leaves rc at FLT_SUCCESS, which the check after the loop reports.
        while ((rc = xbm::xbmReadLine(file.handle(), line, nullptr)) == FLT_SUCCESS &&
               reads < 100) {
            joined += line;
            ++reads;
        }
        // A read at the end of the file gives FLT_ERR_TEXT, so that is the normal end here. A byte
        // that is refused gives the same code, and the comparison of the joined text tells the two
        // apart.
        EXPECT_EQ(rc, FLT_ERR_TEXT) << show(text) << ": how the reading ended";
        EXPECT_EQ(joined, text) << show(text) << ": joined lines differ, have " << show(joined);
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(XbmReadLine, KernelFailures) {
    struct Case {
        const char* what;
        QuarnelOperation operation;
        int64_t nth;
        int32_t want;
    };
    // The two seeks are told apart by number: the first asks where the file stands, the second
    // moves it to just after the line once the text has been read.
    const Case cases[] = {
        {"position query fails", QUARNEL_OP_SEEK, 1, FLT_ERR_SEEK},
        {"seek past the line fails", QUARNEL_OP_SEEK, 2, FLT_ERR_SEEK},
        {"read fails", QUARNEL_OP_READ, 1, FLT_ERR_READ},
    };
    for (const auto& c : cases) {
        // A line ended by LF, one ended by the end of the file and one cut at a comma, so the
        // failures are tried on the different ways a line can end.
        for (const std::string& text :
             {std::string("abc\ndef"), std::string("abc"), cat(" ", packedValues(100))}) {
            FaultPlanReset reset;
            KernelFile file(text);
            Ledger ledger;
            char line[xbm::kLineBufferSize];
            // Set once the file is open and just before the read, so that the failure falls on the
            // reader's own calls.
            QuarnelFailNth(c.operation, c.nth);
            EXPECT_EQ(xbm::xbmReadLine(file.handle(), line, nullptr), c.want)
                << c.what << " on " << show(text);
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

TEST(XbmReadLine, NullBufferIsRefused) {
    KernelFile file("abc\n");
    Ledger ledger;
    EXPECT_EQ(xbm::xbmReadLine(file.handle(), nullptr, nullptr), FLT_ERR_BUFFER);
    EXPECT_EQ(file.position(), 0) << "the file moved";
    EXPECT_LEDGER_BALANCED(ledger);
}

// ---------------------------------------------------------------------------------------------

struct ParseCase {
    std::string text;
    int32_t want;
    ptrdiff_t end;  // characters consumed; 0 when no digit was read
};

TEST(XbmParseLong, Table) {
    // The prefix chooses the base: 017 is octal 15, and 019 stops before the 9 with 1. A bare 0x
    // consumes nothing, where C's strtol would take the 0. Values that do not fit clamp to
    // INT32_MAX or INT32_MIN while their digits are still consumed, so twenty 9s end at 20. Blanks
    // may stand before the sign but not after it.
    const ParseCase cases[] = {
        {"  42", 42, 4},
        {"-17", -17, 3},
        {"+0x1F,", 31, 5},
        {"0x", 0, 0},
        {"0X1f", 31, 4},
        {"0xx", 0, 0},
        {"0x1g", 1, 3},
        {"0xABCDEF", 0xABCDEF, 8},
        {"017", 15, 3},
        {"019", 1, 2},
        {"08", 0, 1},
        {"0", 0, 1},
        {"00", 0, 2},
        {"-0", 0, 2},
        {"0377", 255, 4},
        {"255", 255, 3},
        {"12abc", 12, 2},
        {"1 2", 1, 1},
        {"7\xe9", 7, 1},
        {"\t\n\v\f\r 7", 7, 7},
        {"2147483647", INT32_MAX, 10},
        {"2147483648", INT32_MAX, 10},
        {"4294967295", INT32_MAX, 10},
        {"4294967296", INT32_MAX, 10},
        {"99999999999999999999", INT32_MAX, 20},
        {"-2147483647", -2147483647, 11},
        {"-2147483648", INT32_MIN, 11},
        {"-2147483649", INT32_MIN, 11},
        {"-4294967295", INT32_MIN, 11},
        {"0x7FFFFFFF", INT32_MAX, 10},
        {"0x80000000", INT32_MAX, 10},
        {"0xFFFFFFFF", INT32_MAX, 10},
        {"0xFFFFFFFF0", INT32_MAX, 11},
        {"-0x80000000", INT32_MIN, 11},
        {"-0x80000001", INT32_MIN, 11},
        {"-0xFFFFFFFF", INT32_MIN, 11},
        {"037777777777", INT32_MAX, 12},
        {"0777777777777", INT32_MAX, 13},
        {"-1", -1, 2},
        {"zz", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"- 5", 0, 0},
        {"--5", 0, 0},
        {"+-5", 0, 0},
        {"-", 0, 0},
        {" +", 0, 0},
        {"\xb2", 0, 0},
        {"}; ", 0, 0},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        const int32_t value = xbm::xbmParseLong(c.text.c_str(), &end);
        EXPECT_EQ(value, c.want) << "xbmParseLong(" << show(c.text) << "): have " << value
                                 << ", want " << c.want;
        // Without a digit the end must be the start of the text, not the place after the blanks or
        // the sign: " +" gives 0, not 2.
        EXPECT_EQ(end - c.text.c_str(), c.end) << "xbmParseLong(" << show(c.text) << "): end at "
                                               << (end - c.text.c_str()) << ", want " << c.end;
        EXPECT_EQ(xbm::xbmParseLong(c.text.c_str(), nullptr), c.want)
            << "xbmParseLong(" << show(c.text) << ") without an end pointer";
    }
}

}  // namespace

// Lines and rows past 2 GiB and past 4 GiB: the positions the codec derives keep their high
// bits (a sparse file, so the test costs no disk).
TEST(XbmReadLine, PositionsPastTwoAndFourGiB) {
    const std::string text = "0x01, 0x80,\n0x02, 0x40,\n";
    // In the first position the low 32 bits are negative as an int32_t and the high half is 0; in
    // the second the halves are 5 and 1. Sign-extending the low half would break the first, and
    // dropping the high half would break the second.
    for (const int64_t at : {(int64_t{1} << 31) + 5, (int64_t{1} << 32) + 5}) {
        xbmtest::ScratchDir dir;
        const std::string path = dir.path() + "/large.xbm";
        {
            // The stream closes at the end of this block, so the text is in the file before it is
            // opened for reading.
            std::ofstream out(xbmtest::fsPath(path), std::ios::binary);
            out.seekp(static_cast<std::streamoff>(at));
            out << text;
            ASSERT_TRUE(out.good()) << "cannot make a sparse file reaching " << at;
        }
        const std::u16string name = xbmtest::wide(path);
        const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
        ASSERT_GE(handle, 0);
        Ledger ledger;
        ASSERT_EQ(QuarnelSeek(handle, static_cast<int32_t>(at), static_cast<int32_t>(at >> 32),
                              QUARNEL_SEEK_START),
                  at);
        char line[xbm::kLineBufferSize] = {};
        uint32_t consumed = 0;
        EXPECT_EQ(xbm::xbmReadLine(handle, line, &consumed), FLT_SUCCESS) << "line at " << at;
        EXPECT_STREQ(line, "0x01, 0x80,") << "line at " << at;
        // A move of 0 from the current place asks for the position. The first line is 11
        // characters and an LF, hence 12.
        EXPECT_EQ(QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_CURRENT), at + 12) << "after the line";

        // Filled in by hand, as the file has no header text. Sixteen pixels in 8-bit values take
        // two bytes, which is the second line; its bits come out in reverse order, so 0x02 becomes
        // 0x40 and 0x40 becomes 0x02.
        xbm::XbmHeader header{};
        header.width = 16;
        header.height = 1;
        header.isCharData = 1;
        uint8_t row[2] = {};
        EXPECT_EQ(xbm::xbmReadRow(handle, &header, row, 2), FLT_SUCCESS) << "row at " << at;
        EXPECT_EQ(row[0], 0x40) << "row at " << at;
        EXPECT_EQ(row[1], 0x02) << "row at " << at;
        EXPECT_LEDGER_BALANCED(ledger);
        QuarnelClose(handle);
    }
}
