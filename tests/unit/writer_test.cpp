// The writer: the XBM text byte for byte, the 1024-byte pieces it is written in, and its codes.
#include <gtest/gtest.h>

#include <climits>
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
using xbmtest::headerText;
using xbmtest::Ledger;
using xbmtest::rowText;
using xbmtest::ScratchDir;
using xbmtest::show;

// A file opened for saving through the kernel; text() closes it and returns what it holds.
class OutFile {
public:
    // The constructor cannot use ASSERT_*, which returns from the enclosing function, so a failed
    // open is recorded with ADD_FAILURE and the negative handle stays in handle_. The test body
    // still runs after that.
    OutFile() : path_(dir_.path() + "/out.xbm") {
        const std::u16string name = xbmtest::wide(path_);
        handle_ = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ_WRITE | QUARNEL_OPEN_CREATE,
                              QUARNEL_PERMIT_WRITE);
        if (handle_ < 0) ADD_FAILURE() << "cannot open " << path_;
    }
    // A failed ASSERT_* leaves the test before text() is reached; the handle is closed here in
    // that case.
    ~OutFile() { close(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    [[nodiscard]] int32_t handle() const { return handle_; }
    // May be called repeatedly: the handle becomes -1 after the first call, so the destructor does
    // not close again what text() has closed.
    void close() {
        if (handle_ >= 0) QuarnelClose(handle_);
        handle_ = -1;
    }
    // Call it after the last write, since handle() gives -1 from then on. The tests also call it
    // before the ledger check, so that their own handle is closed by then.
    std::string text() {
        close();
        return xbmtest::readFile(path_);
    }

private:
    // The order of these members matters: path_ is formed from dir_, so dir_ must be constructed
    // first. On destruction the destructor's body closes the file before dir_ goes.
    ScratchDir dir_;
    std::string path_;
    int32_t handle_ = -1;
};

// The fields not set here are zero: no hot spot and no inversion until a test sets them. The
// header keeps the pointer only, so the caller's array must outlive it.
xbm::XbmHeader headerFor(char* name, int32_t width, int32_t height) {
    xbm::XbmHeader header{};
    header.name = name;
    header.width = width;
    header.height = height;
    return header;
}

// The usual order of calls: the header once, then the rows from the top, with `last` set for the
// final one only. Ten pixels take two bytes a row. The leftmost pixel is the high bit in the input
// and the low bit in the text, so 0x80 becomes 0x01 and 0xC0 becomes 0x03.
TEST(XbmWrite, TenByTwoExample) {
    Ledger ledger;
    OutFile out;
    char id[] = "my_pic_xbm";
    const xbm::XbmHeader header = headerFor(id, 10, 2);
    const uint8_t row0[] = {0x80, 0x40};
    const uint8_t row1[] = {0xFF, 0xC0};
    ASSERT_EQ(xbm::xbmWriteHeader(out.handle(), &header), FLT_SUCCESS);
    ASSERT_EQ(xbm::xbmWriteRow(out.handle(), &header, row0, 2, false), FLT_SUCCESS);
    ASSERT_EQ(xbm::xbmWriteRow(out.handle(), &header, row1, 2, true), FLT_SUCCESS);
    EXPECT_EQ(out.text(),
              "#define my_pic_xbm_width 10 \n"
              "#define my_pic_xbm_height 2 \n"
              "static unsigned char my_pic_xbm_bits[] = { \n"
              " 0x01 , 0x02 ,\n"
              " 0xff , 0x03 }; \n");
    EXPECT_LEDGER_BALANCED(ledger);
}

// rowBytes is what the writer is told, and `want` is the whole file, as no header is written
// before the row.
struct RowCase {
    const char* what;
    int32_t width;
    std::vector<uint8_t> row;
    uint32_t rowBytes;
    // Any nonzero value inverts; the table passes 7 as well as 1 to hold the writer to that.
    int32_t invert;
    bool last;
    std::string want;
};

TEST(XbmWriteRow, Table) {
    // Inversion comes after the bit reversal and covers the unused bits too: at width 10, 0xC0
    // turns to 0x03 and then to 0xfc, whose upper six bits belong to no pixel. The width, not
    // rowBytes, sets the number of entries: nine pixels need two bytes, so the third byte, 0x56,
    // does not appear.
    const RowCase cases[] = {
        {"inverted", 10, {0x80, 0x40}, 2, 1, false, "\n 0xfe , 0xfd ,"},
        {"inverted, last", 10, {0xFF, 0xC0}, 2, 7, true, "\n 0x00 , 0xfc }; \n"},
        {"one byte", 8, {0x01}, 1, 0, false, "\n 0x80 ,"},
        {"one byte, last", 8, {0x01}, 1, 0, true, "\n 0x80 }; \n"},
        {"one pixel", 1, {0x80}, 1, 0, false, "\n 0x01 ,"},
        {"more bytes than the width needs", 9, {0x12, 0x34, 0x56}, 3, 0, false, "\n 0x48 , 0x2c ,"},
        {"no bytes", 0, {}, 0, 0, false, "\n"},
        {"no bytes, last: the closing replaces the line break", 0, {}, 0, 0, true, "}; \n"},
        {"negative width: no bytes", -5, {}, 0, 0, true, "}; \n"},
        {"every bit pattern", 16, {0xA5, 0x3C}, 2, 0, false, "\n 0xa5 , 0x3c ,"},
    };
    for (const auto& c : cases) {
        Ledger ledger;
        OutFile out;
        char id[] = "a";
        xbm::XbmHeader header = headerFor(id, c.width, 1);
        header.invert = c.invert;
        // For the rows without bytes data() may be a null pointer, which the writer has to accept
        // together with a count of 0.
        EXPECT_EQ(xbm::xbmWriteRow(out.handle(), &header, c.row.data(), c.rowBytes, c.last),
                  FLT_SUCCESS)
            << c.what;
        const std::string text = out.text();
        EXPECT_EQ(text, c.want) << c.what << ": have " << show(text) << ", want " << show(c.want);
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// A row needs its width divided by 8, rounded up: 2, 1, 1 and 128 bytes for these widths. Each
// case offers one byte less.
TEST(XbmWriteRow, RowShorterThanTheWidthIsRefused) {
    const struct {
        int32_t width;
        uint32_t rowBytes;
    } cases[] = {{9, 1}, {8, 0}, {1, 0}, {1024, 127}};
    for (const auto& c : cases) {
        Ledger ledger;
        OutFile out;
        char id[] = "a";
        const xbm::XbmHeader header = headerFor(id, c.width, 1);
        // The vector holds enough for the widest case, so the refusal can come only from the
        // rowBytes passed, not from the memory behind the pointer.
        const std::vector<uint8_t> row(128, 0);
        EXPECT_EQ(xbm::xbmWriteRow(out.handle(), &header, row.data(), c.rowBytes, true),
                  FLT_ERR_BUFFER)
            << "width " << c.width << ", rowBytes " << c.rowBytes;
        EXPECT_EQ(out.text(), "") << "width " << c.width << ": written anyway";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// One nonzero coordinate is enough to bring out both lines, so {3, 0} also writes a y position of
// 0. The extreme values give the longest numbers.
TEST(XbmWriteHeader, HotSpotLinesWhenAPositionIsSet) {
    const struct {
        int32_t x;
        int32_t y;
    } cases[] = {{0, 0}, {3, 0}, {0, 4}, {-3, 7}, {INT32_MIN, INT32_MAX}};
    for (const auto& c : cases) {
        Ledger ledger;
        OutFile out;
        char id[] = "pic";
        xbm::XbmHeader header = headerFor(id, 16, 3);
        header.xPos = c.x;
        header.yPos = c.y;
        ASSERT_EQ(xbm::xbmWriteHeader(out.handle(), &header), FLT_SUCCESS) << c.x << ", " << c.y;
        const std::string want = headerText("pic", 16, 3, c.x, c.y);
        const std::string text = out.text();
        // The limit is raised from the default 96 because a header with hot spot lines is longer
        // than that and would be cut in the message.
        EXPECT_EQ(text, want) << "hot spot " << c.x << ", " << c.y << ": have " << show(text, 300);
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// The header writer does not judge the sizes: zero and negative ones are written as signed
// decimals and reported as success.
TEST(XbmWriteHeader, SignedSizes) {
    const struct {
        int32_t width;
        int32_t height;
    } cases[] = {{0, 0}, {-5, 2}, {INT32_MIN, INT32_MAX}, {1, -1}};
    for (const auto& c : cases) {
        Ledger ledger;
        OutFile out;
        char id[] = "s";
        const xbm::XbmHeader header = headerFor(id, c.width, c.height);
        ASSERT_EQ(xbm::xbmWriteHeader(out.handle(), &header), FLT_SUCCESS);
        EXPECT_EQ(out.text(), headerText("s", c.width, c.height)) << c.width << " x " << c.height;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Every piece must fit the 256-byte formatting buffer with its terminator and the whole header
// the 1024-byte work buffer; a longer identifier is refused before anything is written.
TEST(XbmWriteHeader, IdentifierLengths) {
    // The fixed part of the array line is 33 bytes, so 222 is the longest identifier that fits
    // 255. With a hot spot the identifier occurs five times beside 107 fixed bytes, and the total
    // decides first: 180 gives 1007 bytes and fits, 190 gives 1057 and does not.
    for (const size_t length :
         {size_t{0}, size_t{1}, size_t{150}, size_t{180}, size_t{190}, size_t{200},
          size_t{FLT_IDENTIFIER_MAX}, size_t{222}, size_t{223}, size_t{240}}) {
        for (const bool hotSpot : {false, true}) {
            std::string id(length, 'i');
            const std::string want = headerText(id, 10, 2, hotSpot ? 1 : 0, hotSpot ? 2 : 0);
            const size_t longestPiece =
                std::string("static unsigned char _bits[] = { ").size() + length;
            const bool fits = longestPiece <= 255 && want.size() <= 1024;
            Ledger ledger;
            OutFile out;
            xbm::XbmHeader header = headerFor(id.data(), 10, 2);
            header.xPos = hotSpot ? 1 : 0;
            header.yPos = hotSpot ? 2 : 0;
            const int32_t rc = xbm::xbmWriteHeader(out.handle(), &header);
            const std::string text = out.text();
            EXPECT_EQ(rc, fits ? FLT_SUCCESS : FLT_ERR_TEXT)
                << "identifier of " << length << " bytes" << (hotSpot ? " with hot spot" : "");
            EXPECT_EQ(text, fits ? want : "")
                << "identifier of " << length << " bytes" << (hotSpot ? " with hot spot" : "");
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

// The four bytes move the file position, so a header written where the file stands would follow
// them. The header is longer than the junk and covers it entirely.
TEST(XbmWriteHeader, StartsAtTheBeginningOfTheFile) {
    Ledger ledger;
    OutFile out;
    ASSERT_EQ(QuarnelWrite(out.handle(), "junk", 4), 4);
    char id[] = "a";
    const xbm::XbmHeader header = headerFor(id, 8, 1);
    ASSERT_EQ(xbm::xbmWriteHeader(out.handle(), &header), FLT_SUCCESS);
    EXPECT_EQ(out.text(), headerText("a", 8, 1));
    EXPECT_LEDGER_BALANCED(ledger);
}

// The row and its size are valid here, which leaves the null header as the only ground for
// refusal.
TEST(XbmWrite, NullHeaderIsRefused) {
    Ledger ledger;
    OutFile out;
    const uint8_t row[1] = {0};
    EXPECT_EQ(xbm::xbmWriteHeader(out.handle(), nullptr), FLT_ERR_TEXT);
    EXPECT_EQ(xbm::xbmWriteRow(out.handle(), nullptr, row, 1, true), FLT_ERR_TEXT);
    EXPECT_EQ(out.text(), "");
    EXPECT_LEDGER_BALANCED(ledger);
}

// ---------------------------------------------------------------------------------------------
// Pieces of at most 1024 bytes

// The sizes of the writes a row takes: the work buffer is written when the next entry does not
// fit, and once more at the end. The closing takes the place of the last comma; when its four
// bytes do not fit, the buffer is written up to that comma first.
std::vector<uint32_t> pieceSizes(uint32_t bytes, bool last) {
    std::vector<uint32_t> writes;
    // The line break that opens the row is already in the buffer.
    uint32_t length = 1;
    for (uint32_t i = 0; i < bytes; ++i) {
        // An entry such as " 0x01 ," is 7 bytes. The first piece takes 146 of them, 1 + 146 * 7 =
        // 1023 bytes; later full pieces have no line break and hold 146 entries in 1022.
        if (1024 - length < 7) {
            writes.push_back(length);
            length = 0;
        }
        length += 7;
    }
    if (last) {
        // Drops the last comma or, in a row without bytes, the line break. The length is at least
        // 1 here, so it cannot wrap. For 146 bytes it falls to 1022, the closing no longer fits,
        // and the writes are 1022 and 4.
        --length;
        if (1024 - length < 4) {
            writes.push_back(length);
            length = 0;
        }
        length += 4;
    }
    writes.push_back(length);
    return writes;
}

// The factor 37 is odd, so 256 successive bytes are all different, and an entry lost or doubled
// where two pieces meet shows in the text.
std::vector<uint8_t> patternRow(uint32_t bytes) {
    std::vector<uint8_t> row(bytes);
    for (uint32_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(i * 37 + 11);
    return row;
}

// Up to 450 bytes the row passes the piece limits at 146, 292 and 438 entries, with and without
// the closing.
TEST(XbmWriteRow, WideRowsAreWrittenInPiecesWithTheSameText) {
    for (uint32_t bytes = 1; bytes <= 450; ++bytes) {
        for (const bool last : {false, true}) {
            FaultPlanReset reset;
            Ledger ledger;
            OutFile out;
            char id[] = "w";
            const xbm::XbmHeader header = headerFor(id, static_cast<int32_t>(bytes * 8), 1);
            const std::vector<uint8_t> row = patternRow(bytes);
            QuarnelFailNone();
            EXPECT_EQ(xbm::xbmWriteRow(out.handle(), &header, row.data(), bytes, last), FLT_SUCCESS)
                << bytes << " bytes";
            // Read before text() touches the file, so that the number compared below is that of
            // the row's writes.
            const auto writes = static_cast<size_t>(QuarnelCalls(QUARNEL_OP_WRITE));
            const std::string want = rowText(row, false, last);
            const std::string text = out.text();
            EXPECT_EQ(text, want) << "a row of " << bytes << " bytes" << (last ? ", last" : "");
            // The text would be the same however it was split; the count holds the writer to the
            // expected pieces.
            EXPECT_EQ(writes, pieceSizes(bytes, last).size())
                << "writes for a row of " << bytes << " bytes" << (last ? ", last" : "");
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

// A short write of piece n stores half of it: the file then holds the pieces before n and half
// of piece n, which proves the size of every piece.
TEST(XbmWriteRow, EveryPieceIsAtMost1024Bytes) {
    // The sizes lie on and beside the limits of 146, 292 and 438 entries; 1000 bytes take seven
    // pieces.
    for (const uint32_t bytes : {145u, 146u, 147u, 292u, 293u, 438u, 439u, 440u, 1000u}) {
        for (const bool last : {false, true}) {
            const std::vector<uint32_t> pieces = pieceSizes(bytes, last);
            const std::vector<uint8_t> row = patternRow(bytes);
            const std::string whole = rowText(row, false, last);
            for (const uint32_t piece : pieces) ASSERT_LE(piece, 1024u);
            struct Written {
                int32_t rc;
                std::string text;
            };
            // Each attempt gets a new file, so nothing remains from the one before. Only the row
            // call runs inside the plan; opening and reading back stay outside it.
            const auto attempt = [&](xbmtest::FaultPlan& plan) {
                OutFile out;
                char id[] = "w";
                const xbm::XbmHeader header = headerFor(id, static_cast<int32_t>(bytes * 8), 1);
                const int32_t rc = plan([&] {
                    return xbm::xbmWriteRow(out.handle(), &header, row.data(), bytes, last);
                });
                return Written{rc, out.text()};
            };
            const std::string name =
                "a row of " + std::to_string(bytes) + " bytes" + (last ? ", last" : "");
            xbmtest::FaultSweep sweep(name, QUARNEL_OP_WRITE);
            ASSERT_EQ(sweep.intact(attempt).rc, FLT_SUCCESS) << name;
            // Must hold before the sweep goes on, because the failing call's number is used below
            // as an index into pieces.
            ASSERT_EQ(sweep.intactCalls(), static_cast<int64_t>(pieces.size())) << name;
            sweep.failEach(attempt, [&](const Written& written, const xbmtest::FaultStep& step) {
                const auto k = static_cast<size_t>(step.n - 1);
                uint32_t before = 0;
                // Steps count from 1. For 147 bytes without the closing the pieces are 1023 and 7;
                // when the second fails, the file holds 1023 + 3 bytes. The exact match also shows
                // that the writer stops at the failed piece.
                for (size_t i = 0; i < k; ++i) before += pieces[i];
                EXPECT_EQ(written.rc, FLT_ERR_WRITE) << step.what;
                EXPECT_EQ(written.text, whole.substr(0, before + pieces[k] / 2)) << step.what;
            });
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Kernel failures

TEST(XbmWrite, KernelFailures) {
    // Allocation and seek come before the first write, so their failure leaves the file empty. A
    // failed write leaves half of the single piece: 37 of the header's 74 bytes, 9 of the row's
    // 18.
    const struct {
        const char* what;
        bool header;  // else a row
        QuarnelOperation operation;
        int32_t want;
        size_t kept;  // bytes the file holds afterwards
    } cases[] = {
        {"header work buffer", true, QUARNEL_OP_ALLOC, FLT_ERR_NO_WORK_MEMORY, 0},
        {"header rewind", true, QUARNEL_OP_SEEK, FLT_ERR_SEEK, 0},
        {"header write", true, QUARNEL_OP_WRITE, FLT_ERR_WRITE, headerText("a", 10, 2).size() / 2},
        {"row work buffer", false, QUARNEL_OP_ALLOC, FLT_ERR_NO_WORK_MEMORY, 0},
        {"row write", false, QUARNEL_OP_WRITE, FLT_ERR_WRITE,
         rowText({0x80, 0x40}, false, true).size() / 2},
    };
    for (const auto& c : cases) {
        FaultPlanReset reset;
        Ledger ledger;
        OutFile out;
        char id[] = "a";
        const xbm::XbmHeader header = headerFor(id, 10, 2);
        const uint8_t row[] = {0x80, 0x40};
        // Set after the file has been opened, so that the failure meets the writer and not the
        // test's own preparation.
        QuarnelFailNth(c.operation, 1);
        const int32_t rc = c.header ? xbm::xbmWriteHeader(out.handle(), &header)
                                    : xbm::xbmWriteRow(out.handle(), &header, row, 2, true);
        EXPECT_EQ(rc, c.want) << c.what << " fails";
        EXPECT_EQ(out.text().size(), c.kept) << c.what << " fails";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

}  // namespace
