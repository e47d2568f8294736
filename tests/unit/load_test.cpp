// The load entry: the bitmap set up as a two-colour image, every row handed to the callback with
// its flags, and every way a load ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Tools/Tools.h"
#include "reference/one_call.h"
#include "support/fault_sweep.h"
#include "support/fixtures.h"
#include "support/xbm_inputs.h"
#include "unit/unit_helpers.h"
#include "xbm/xbm.h"
#include "xbmfilter/filter.h"

namespace {

using xbmtest::FaultPlanReset;
using xbmtest::hex;
using xbmtest::KernelFile;
using xbmtest::Ledger;
using xbmtest::ScratchDir;
using xbmtest::show;

// LoadRun puts it into the request as callbackTag, and the ten by two example expects it back
// unchanged with both rows.
constexpr int32_t kTag = 1234;

// One call of the row callback, kept for comparison after the load. The row is a copy, so it stays
// valid whatever the loader does with its buffer. The bitmap is kept as an address to compare; it
// must not be followed once the LoadRun that owns the record is gone.
struct Delivery {
    std::vector<uint8_t> row;
    int32_t flags;
    int32_t index;
    int32_t count;
    int32_t tag;
    const BitmapRecord* bitmap;
};

// What the host's row callback sees, and how it answers.
struct Sink {
    std::vector<Delivery> rows;
    // Row indexes count from 0, so -1 matches no row and the load runs to its own end.
    int32_t stopAt = -1;  // the row index whose call returns stopWith
    int32_t stopWith = FLT_SUCCESS;
    int32_t orientationAfterFirst = 0;  // non-zero: set into the bitmap during the first call
    int32_t heightAfter = -1;           // not negative: set into the bitmap during a call,
    int32_t heightChangeAt = 0;         // that of this row
};

// Records the call first and changes the bitmap afterwards, so a delivery shows the flags as they
// were before the change, and the change can affect the rows that follow. The signature must match
// the rowCallback field of LoadRequest.
int32_t FLT_CALL collect(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                         int32_t index, int32_t count, int32_t tag) {
    auto& sink = *static_cast<Sink*>(userData);
    // The sum is made in 64 bits because width + 7 would overflow an int32_t for widths near
    // INT32_MAX. Ten pixels give 17 / 8 = 2 bytes.
    const auto bytes = static_cast<size_t>((static_cast<int64_t>(bitmap->width) + 7) / 8);
    sink.rows.push_back({std::vector<uint8_t>(row, row + bytes), flags, index, count, tag, bitmap});
    if (index == 0 && sink.orientationAfterFirst != 0)
        bitmap->orientation = sink.orientationAfterFirst;
    if (index == sink.heightChangeAt && sink.heightAfter >= 0) bitmap->height = sink.heightAfter;
    // stopWith may itself be FLT_SUCCESS, its default, in which case the load simply goes on.
    return index == sink.stopAt ? sink.stopWith : FLT_SUCCESS;
}

// An XBM file in a scratch folder, loaded into a bitmap of the given size.
class LoadRun {
public:
    // The request holds pointers to the bitmap, the sink and the name inside this object, so a
    // LoadRun has to stay where it was built: a copy's request would still point into the first
    // one.
    LoadRun(const std::string& text, int32_t width, int32_t height)
        : path_(dir_.write("image.xbm", text)), name_(xbmtest::wide(path_)) {
        bitmap.width = width;
        bitmap.height = height;
        request.fileName = name_.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = collect;
        request.callbackTag = kTag;
        request.userData = &sink;
    }

    int32_t load() { return fltLoad(&request); }

    // Starts zeroed, so an orientation of 0 after a load shows that the loader did not touch the
    // record.
    BitmapRecord bitmap{};
    Sink sink;
    LoadRequest request{};

private:
    // Members are initialised in the order they are declared: the folder must exist before the
    // file is written into it, and the path must be known before it is widened. Changing the order
    // of these three would use a member before it is built.
    ScratchDir dir_;
    std::string path_;
    std::u16string name_;
};

// Writes the two defines and opens the array. The closing "};" is left to the caller's data, so a
// case can break off early or put other text at the end. The type sets the element size: "char"
// for 8-bit values, "short" for 16-bit ones.
std::string xbmFile(int32_t width, int32_t height, const std::string& data,
                    const char* type = "char") {
    return "#define a_width " + std::to_string(width) + "\n#define a_height " +
           std::to_string(height) + "\nstatic " + type + " a_bits[] = {\n" + data;
}

// Ten pixels take two bytes a row. XBM keeps the leftmost pixel in the lowest bit and the loader
// hands it over in the highest, so 0x01, 0x80 arrives as 0x80, 0x01 and 0xff, 0x03 as 0xFF, 0xC0.
// The 0x80 of the first row is pixel 15, outside the width, and is delivered all the same.
const std::string kTenByTwo = xbmFile(10, 2, " 0x01, 0x80,\n 0xff, 0x03 };\n");

TEST(FltLoad, TenByTwoExample) {
    LoadRun run(kTenByTwo, 10, 2);
    Ledger ledger;
    ASSERT_EQ(run.load(), FLT_SUCCESS);
    ASSERT_EQ(run.sink.rows.size(), 2u);
    const std::vector<std::vector<uint8_t>> want = {{0x80, 0x01}, {0xFF, 0xC0}};
    // Both rows carry the base value 3; the first adds 4 and the last adds 8, giving 7 and 11.
    const int32_t wantFlags[] = {7, 11};
    for (size_t i = 0; i < 2; ++i) {
        const Delivery& d = run.sink.rows[i];
        EXPECT_EQ(d.row, want[i]) << "row " << i << ": have " << hex(d.row) << ", want "
                                  << hex(want[i]);
        EXPECT_EQ(d.flags, wantFlags[i]) << "row " << i;
        EXPECT_EQ(d.index, static_cast<int32_t>(i));
        EXPECT_EQ(d.count, 1);
        EXPECT_EQ(d.tag, kTag);
        // The callback must receive the host's own record, not a copy, because a host may change
        // it between rows.
        EXPECT_EQ(d.bitmap, &run.bitmap);
    }
    EXPECT_EQ(run.bitmap.orientation, 1);
    EXPECT_EQ(run.bitmap.planes, 2) << "the field at 52";
    EXPECT_EQ(run.bitmap.colorModel, 2) << "the field at 40";
    EXPECT_EQ(run.bitmap.paletteCount, 2);
    EXPECT_EQ(run.bitmap.palette[0], 0x00FFFFFFu) << "pixel value 0 is white";
    EXPECT_EQ(run.bitmap.palette[1], 0x00000000u) << "pixel value 1 is black";
    EXPECT_EQ(run.bitmap.width, 10);
    EXPECT_EQ(run.bitmap.height, 2);
    EXPECT_LEDGER_BALANCED(ledger);
}

// A row that is both first and last carries both marks: height 1 gives 3 + 4 + 8 = 15. Rows in
// between have the plain 3.
TEST(FltLoad, FlagsMarkTheFirstAndTheLastRow) {
    const struct {
        int32_t height;
        std::vector<int32_t> flags;
    } cases[] = {
        {1, {15}},
        {2, {7, 11}},
        {3, {7, 3, 11}},
        {5, {7, 3, 3, 3, 11}},
    };
    for (const auto& c : cases) {
        // A width of 8 makes each row a single value, so the data needs as many values as there
        // are rows.
        LoadRun run(xbmFile(8, c.height,
                            xbmtest::repeat(" 0x00,", static_cast<size_t>(c.height)) + " };\n"),
                    8, c.height);
        Ledger ledger;
        ASSERT_EQ(run.load(), FLT_SUCCESS) << "height " << c.height;
        std::vector<int32_t> flags;
        for (size_t i = 0; i < run.sink.rows.size(); ++i) {
            flags.push_back(run.sink.rows[i].flags);
            EXPECT_EQ(run.sink.rows[i].row, std::vector<uint8_t>{0}) << "height " << c.height;
        }
        EXPECT_EQ(flags, c.flags) << "height " << c.height;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// The line count follows the bitmap's orientation as it stands at each row: rows along the
// width (orientations 5 to 8) end at width - 1.
TEST(FltLoad, LastRowFollowsTheOrientationOfEachRow) {
    // The bitmap is 16 wide and 20 high, so the two possible line counts differ and row 15 exists
    // in either case. With orientation 5 the last-row flag falls on row 15, rows 16 to 19 are
    // still delivered without it, and row 19 has none. With 4, 9 or 1 it falls on row 19.
    const struct {
        int32_t orientation;
        int32_t lastFlagged;
    } cases[] = {{4, 19}, {5, 15}, {6, 15}, {7, 15}, {8, 15}, {9, 19}, {1, 19}};
    for (const auto& c : cases) {
        LoadRun run(xbmFile(16, 20, xbmtest::repeat(" 0x00,", 40) + " };\n"), 16, 20);
        // Set from inside the first call because the load itself writes 1 into the field before
        // any row is delivered; a value put there beforehand would be lost.
        run.sink.orientationAfterFirst = c.orientation;
        Ledger ledger;
        ASSERT_EQ(run.load(), FLT_SUCCESS) << "orientation " << c.orientation;
        ASSERT_EQ(run.sink.rows.size(), 20u) << "orientation " << c.orientation;
        for (const Delivery& d : run.sink.rows) {
            // The expected flags are built from the row's index alone: 3 for any row, 4 more for
            // row 0 and 8 more for the row at lastFlagged.
            int32_t want = 3;
            if (d.index == 0) want |= 4;
            if (d.index == c.lastFlagged) want |= 8;
            EXPECT_EQ(d.flags, want) << "orientation " << c.orientation << ", row " << d.index;
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltLoad, HeightIsReadForEveryRow) {
    // Decimal values go row by row; the usual hex ones on a line are decoded together, and the
    // change comes in the midst of those.
    for (const char* data : {" 1, 2, 3, 4 };\n", " 0x01, 0x02, 0x03, 0x04 };\n"}) {
        LoadRun run(xbmFile(8, 4, data), 8, 4);
        // The height drops from 4 to 2 while row 1 is being delivered, so rows 2 and 3 must not
        // arrive although their values are in the file.
        run.sink.heightAfter = 2;
        run.sink.heightChangeAt = 1;
        Ledger ledger;
        EXPECT_EQ(run.load(), FLT_SUCCESS) << data;
        ASSERT_EQ(run.sink.rows.size(), 2u) << data;
        // Row 1 turns out to be the last one, yet its flags were worked out while the height was
        // still 4, so it lacks the last-row mark.
        EXPECT_EQ(run.sink.rows[1].flags, FLT_ROW_ALWAYS)
            << data << ": row 1, flagged before the change";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltLoad, RowSizeComesFromTheBitmap) {
    // What counts is the row size in bytes, not the width. The file's 10 pixels need (10 + 7) / 8
    // = 2 bytes, and widths 9 and 16 give 2 as well; 8 gives 1, 17 gives 3 and 1000 gives 125. By
    // the same sum -5 comes to 0 bytes, while -20 comes to -13 / 8 = -1, a negative size, and
    // fails as an allocation.
    const struct {
        int32_t width;
        int32_t want;
    } cases[] = {
        {10, FLT_SUCCESS},    {9, FLT_SUCCESS},         {16, FLT_SUCCESS},
        {8, FLT_ERR_BUFFER},  {17, FLT_ERR_BUFFER},     {0, FLT_ERR_BUFFER},
        {-5, FLT_ERR_BUFFER}, {-20, FLT_ERR_NO_MEMORY}, {1000, FLT_ERR_BUFFER},
    };
    for (const auto& c : cases) {
        LoadRun run(kTenByTwo, c.width, 2);
        Ledger ledger;
        EXPECT_EQ(run.load(), c.want) << "bitmap width " << c.width << " for a file 10 wide";
        if (c.want == FLT_SUCCESS) {
            ASSERT_EQ(run.sink.rows.size(), 2u) << "bitmap width " << c.width;
            EXPECT_EQ(run.sink.rows[1].row, (std::vector<uint8_t>{0xFF, 0xC0}))
                << "bitmap width " << c.width;
        } else {
            EXPECT_TRUE(run.sink.rows.empty()) << "bitmap width " << c.width << ": rows delivered";
        }
        // The bitmap is marked before the row size is known to be wrong.
        EXPECT_EQ(run.bitmap.orientation, 1) << "bitmap width " << c.width;
        EXPECT_EQ(run.bitmap.paletteCount, 2) << "bitmap width " << c.width;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltLoad, CallbackResultEndsTheLoad) {
    // Anything but FLT_SUCCESS ends the load and becomes its result, 0 and positive values
    // included. The row being answered counts as delivered, so stopping at row 1 leaves two. The
    // case that stops at row 3 shows that the answer to the last row is passed on too.
    const struct {
        int32_t stopAt;
        int32_t stopWith;
        size_t delivered;
    } cases[] = {{0, 0, 1}, {1, -99, 2}, {0, 2, 1}, {2, FLT_ERR_TEXT, 3}, {3, 0, 4}};
    for (const auto& c : cases) {
        LoadRun run(xbmFile(8, 4, " 1, 2, 3, 4 };\n"), 8, 4);
        run.sink.stopAt = c.stopAt;
        run.sink.stopWith = c.stopWith;
        Ledger ledger;
        EXPECT_EQ(run.load(), c.stopWith)
            << "callback returns " << c.stopWith << " at row " << c.stopAt;
        EXPECT_EQ(run.sink.rows.size(), c.delivered)
            << "callback returns " << c.stopWith << " at row " << c.stopAt;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Rows are listed even for loads that fail, since rows decoded before the failure have already
// gone to the callback and cannot be taken back.
struct FileCase {
    const char* what;
    std::string text;
    int32_t width;
    int32_t height;
    int32_t want;
    std::vector<std::vector<uint8_t>> rows;  // delivered before the load ended
};

TEST(FltLoad, Files) {
    // In 16-bit elements the low byte comes first: 0x0201 is 0x01 then 0x02, delivered as 0x80,
    // 0x40. The pair of negative heights fixes an order of checks: a file that is not XBM reports
    // FLT_ERR_TEXT even when the bitmap's height is wrong too, so the header is judged first. A
    // height of 0 is a success without rows.
    const FileCase cases[] = {
        {"fewer values than rows",
         xbmFile(8, 4, " 0x01, 0x02 };\n"),
         8,
         4,
         FLT_ERR_TEXT,
         {{0x80}, {0x40}}},
        {"16-bit elements",
         xbmFile(16, 2, " 0x0201, 0x0403 };\n", "short"),
         16,
         2,
         FLT_SUCCESS,
         {{0x80, 0x40}, {0xC0, 0x20}}},
        {"values on the line of the '{'",
         "#define a_width 8\n#define a_height 2\nstatic char a_bits[] = { 0x01, 0x02 };\n",
         8,
         2,
         FLT_SUCCESS,
         {{0x80}, {0x40}}},
        {"a bitmap with no rows", kTenByTwo, 10, 0, FLT_SUCCESS, {}},
        {"a bitmap of negative height", kTenByTwo, 10, -1, FLT_ERR_BUFFER, {}},
        {"a bitmap of the lowest height", kTenByTwo, 10, INT32_MIN, FLT_ERR_BUFFER, {}},
        {"not XBM, into a bitmap of negative height", "GIF89a", 8, -1, FLT_ERR_TEXT, {}},
        {"a byte outside printable ASCII in the data",
         xbmFile(8, 2, " 0x01,\n 0x\x80\n"),
         8,
         2,
         FLT_ERR_TEXT,
         {{0x80}}},
        {"no height",
         "#define a_width 8\nstatic char a_bits[] = { 0x01 };\n",
         8,
         1,
         FLT_ERR_FORMAT,
         {}},
        {"not XBM", "GIF89a", 8, 1, FLT_ERR_TEXT, {}},
        {"empty", "", 8, 1, FLT_ERR_TEXT, {}},
    };
    for (const auto& c : cases) {
        LoadRun run(c.text, c.width, c.height);
        Ledger ledger;
        EXPECT_EQ(run.load(), c.want) << c.what << " " << show(c.text, 60);
        // Stops the test on a different count, because the loop after it indexes the delivered
        // rows by the expected ones.
        ASSERT_EQ(run.sink.rows.size(), c.rows.size()) << c.what;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(run.sink.rows[i].row, c.rows[i])
                << c.what << ", row " << i << ": have " << hex(run.sink.rows[i].row) << ", want "
                << hex(c.rows[i]);
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Lines longer than the reader's window are cut; rows of 320 bytes of text span the cuts, and
// the pixels are the same as with a line per row.
TEST(FltLoad, LongLinesLoadLikeShortOnes) {
    // 512 pixels are 64 values a row. Packed at 5 characters each, all six rows form one line. The
    // other layout has 64 x 6 = 384 characters a line, which is also more than the window: the
    // first piece ends after 42 entries, at 252, and the second holds the other 22.
    constexpr int32_t kWidth = 512;
    constexpr int32_t kHeight = 6;
    std::string packed;
    std::string lined;
    std::vector<std::vector<uint8_t>> want;
    for (int32_t y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> row;
        for (int32_t x = 0; x < kWidth / 8; ++x) {
            // The factor gives each of the six rows a different first value (0, 67, 134, 201, 12,
            // 79), so a row that is skipped, repeated or shifted at a cut does not match.
            const int value = (y * 67 + x) & 0xFF;
            const std::string entry = xbmtest::entries(value, 1, "", 2, ",");
            packed += entry;
            lined += " " + entry;
            row.push_back(xbmtest::reversedBits(static_cast<unsigned>(value)));
        }
        lined += "\n";
        want.push_back(row);
    }
    for (const std::string& data : {packed, lined}) {
        LoadRun run(xbmFile(kWidth, kHeight, data + " };\n"), kWidth, kHeight);
        Ledger ledger;
        ASSERT_EQ(run.load(), FLT_SUCCESS) << show(data);
        ASSERT_EQ(run.sink.rows.size(), want.size()) << show(data);
        for (size_t y = 0; y < want.size(); ++y) {
            EXPECT_EQ(run.sink.rows[y].row, want[y])
                << show(data) << ", row " << y << ": have " << hex(run.sink.rows[y].row)
                << ", want " << hex(want[y]);
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Has no expected rows or code: both come from running xbmReadRow over the same text, so a case
// may hold broken data without its outcome being worked out by hand.
struct RowCase {
    const char* what;
    int32_t width;
    int32_t height;
    const char* type;
    std::string data;
};

// Each case loads as the row decoder reads the same text, a row a call: the same rows, the same
// result.
void expectLoadAsTheRowDecoderReadsIt(const RowCase& c) {
    const std::string text = xbmFile(c.width, c.height, c.data, c.type);
    // The row decoder over the same text, from the first value on.
    xbm::XbmHeader header{};
    std::vector<std::vector<uint8_t>> want;
    int32_t wantRc = FLT_SUCCESS;
    {
        KernelFile file(text);
        ASSERT_EQ(xbm::xbmReadHeader(file.handle(), &header), FLT_SUCCESS) << c.what;
        // Reading the header may leave the file somewhere other than the first value, and
        // xbmReadRow goes on from wherever the file stands.
        file.seek(header.dataOffset);
        const auto rowBytes = static_cast<uint32_t>((c.width + 7) / 8);
        // Ends at the first row that fails. Its code stays in wantRc and is then the result the
        // load must give.
        for (int32_t y = 0; y < c.height && wantRc == FLT_SUCCESS; ++y) {
            std::vector<uint8_t> row(rowBytes);
            wantRc = xbm::xbmReadRow(file.handle(), &header, row.data(), rowBytes);
            // The failing row is left out, as a load hands over complete rows and nothing of the
            // one it could not finish.
            if (wantRc == FLT_SUCCESS) want.push_back(row);
        }
    }
    LoadRun run(text, c.width, c.height);
    Ledger ledger;
    EXPECT_EQ(run.load(), wantRc) << c.what;
    ASSERT_EQ(run.sink.rows.size(), want.size()) << c.what;
    for (size_t y = 0; y < want.size(); ++y) {
        EXPECT_EQ(run.sink.rows[y].row, want[y])
            << c.what << ", row " << y << ": have " << hex(run.sink.rows[y].row) << ", want "
            << hex(want[y]);
        EXPECT_EQ(run.sink.rows[y].index, static_cast<int32_t>(y)) << c.what;
    }
    EXPECT_LEDGER_BALANCED(ledger);
}

// Rows of a few bytes that share lines are decoded several at a time; every row must be the
// one the row decoder makes of the same text, with the same end, wherever the rows stop fitting
// a line's usual entries.
TEST(FltLoad, NarrowRowsSharingLinesLoadAsTheRowDecoderReadsThem) {
    std::string many;
    // Twelve entries to a line, the first line being empty because the break comes before the
    // entries. With one value a row, a line holds twelve whole rows. The mask brings values from
    // 256 on back to 0.
    for (int i = 0; i < 300; ++i)
        many += (i % 12 == 0 ? "\n  " : " ") + xbmtest::entries(i & 0xFF, 1, "", 2, ",");
    // The cases differ in where a row meets something other than the next entry. With five values
    // a line and two a row, the third row takes 0x05 from one line and 0x06 from the next. In the
    // 24-pixel case a row uses two 16-bit elements and drops the high byte of the second, so 14
    // elements make 7 rows.
    const RowCase cases[] = {
        {"twelve one-byte rows a line", 8, 300, "char", many + " };\n"},
        {"a line ends inside a row", 16, 7, "char",
         " 0x01, 0x02, 0x03, 0x04, 0x05,\n 0x06, 0x07, 0x08, 0x09, 0x0a,\n 0x0b, 0x0c, 0x0d, 0x0e "
         "};\n"},
        {"other text inside a row", 8, 6, "char",
         " 0x01, 0x02, word, 0x03, 0x04, 7, 0x05, 0x06 };\n"},
        {"blanks after a row's comma end the line", 8, 4, "char",
         " 0x01, 0x02,   \n 0x03, 0x04 };\n"},
        {"a row of text that is not printable", 8, 4, "char", " 0x01, 0x02, 0x\x01, 0x04 };\n"},
        {"fewer values than rows", 16, 8, "char", " 0x01, 0x02, 0x03, 0x04, 0x05 };\n"},
        {"a line cut at the window", 8, 60, "char", xbmtest::entries(0, 60, "", 2, ",") + " };\n"},
        {"16-bit elements, two bytes a row", 16, 5, "short",
         " 0x0102, 0x0304, 0x0506,\n 0x0708, 0x090a };\n"},
        {"16-bit elements, three bytes a row", 24, 7, "short",
         " 0x0102, 0x0304, 0x0506, 0x0708, 0x090a, 0x0b0c, 0x0d0e, 0x0f10,\n"
         " 0x1112, 0x1314, 0x1516, 0x1718, 0x191a, 0x1b1c };\n"},
        {"mixed digit counts", 8, 5, "char", " 0x1, 0x02, 0x003, 0X04, 0x05 };\n"},
    };
    for (const auto& c : cases) expectLoadAsTheRowDecoderReadsIt(c);
}

// Lines of a few entries each, in the layouts of several writers, the row going on from line
// to line.
std::string linesOf(int count, int perLine, const char* lead, int digits, const char* after,
                    const char* lineEnd = "\n") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i % perLine == 0) text += lead;
        // 37 is odd, so the values run through the whole range before one repeats, and a lost or
        // doubled entry shows up as a different row. The mask keeps the value within the digits
        // written: a byte for two digits, 16 bits otherwise.
        text += xbmtest::entries((i * 37) & (digits == 2 ? 0xFF : 0xFFFF), 1, "", digits, after);
        // The last line gets its break even when it is not full, so text added after the result
        // starts on a new line unless lineEnd is empty.
        if (i % perLine == perLine - 1 || i == count - 1) text += lineEnd;
    }
    return text;
}

// The text with more put in before its byte at.
std::string insertedAt(const std::string& text, size_t at, const std::string& more) {
    // The place must lie within the text. Callers add 1 or 2 to the result of find, so the pattern
    // they search for has to occur: npos + 1 wraps to 0 and would silently insert at the front.
    return text.substr(0, at) + more + text.substr(at);
}

// A row goes on over the lines that follow without a stop at each line's end: whatever the
// next line holds, the rows are the row decoder's.
TEST(FltLoad, RowsOverManyLinesLoadAsTheRowDecoderReadsThem) {
    // 800 pixels by 10 rows need 100 x 10 = 1000 values. At 15 to a line, rows and lines end at
    // different places, so a row runs over seven or more lines.
    const std::string tight = linesOf(1000, 15, " ", 2, ",");
    const std::string ordinary = linesOf(1000, 12, "   ", 2, ", ");
    std::string upper = linesOf(1000, 12, "  ", 2, ", ");
    // Changes the digits a to f and leaves the x in lower case; the narrow-row test below changes
    // both.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string withTab = insertedAt(tight, tight.find("\n 0x", 300) + 1, "\t");
    const std::string badByte = insertedAt(tight, tight.find(",\n", 400) + 1, " \x7f");
    // A line of more than a window's entries inside the rows: it is cut at its last comma.
    const std::string longLine =
        insertedAt(tight, tight.find("\n 0x", 200) + 1, xbmtest::entries(5, 70, " ", 2, ","));
    // The 70 entries alone are 350 characters, so the bad byte lies beyond the first window: the
    // first piece of the line is good and the failure comes in a later one.
    const std::string longBadLine = insertedAt(tight, tight.find("\n 0x", 200) + 1,
                                               xbmtest::entries(5, 70, " ", 2, ",") + " \x01\n");
    // Entries of 7 characters, 700 to a line, make a line of 4900 characters that has to be cut
    // many times. The tab and the bad byte of two cases are put into it well past the first cut.
    const std::string own = linesOf(1000, 700, " ", 2, " , ");
    const std::string blankLine = insertedAt(tight, tight.find("\n 0x", 500) + 1, "     \n");
    const std::string wordLine = insertedAt(tight, tight.find("\n 0x", 600) + 1, " word,\n");
    // Past the first block the cursor reads, so that a line stands across its end.
    const std::string large = linesOf(12000, 15, " ", 2, ",");
    // Some cases sit right at the window. A blank lead of 4 with 50 entries is 254 characters, so
    // its LF is the 255th byte and the line is read whole. With 51 entries the text alone fills
    // the 255 bytes, the cut falls after the last comma, and the LF is left for the next read.
    // Height 11 with 1000 values runs out of data in the last row.
    const RowCase cases[] = {
        {"pbmtoxbm's layout", 800, 10, "char", tight + "};\n"},
        {"the usual layout", 800, 10, "char", ordinary + "};\n"},
        {"upper-case digits and a blank before each break", 800, 10, "char", upper + "};\n"},
        {"rows ending inside lines", 200, 40, "char", tight + "};\n"},
        {"a tab at the start of a line", 800, 10, "char", withTab + "};\n"},
        {"a byte that is not text after a line's entries", 800, 10, "char", badByte + "};\n"},
        {"a long line among short ones", 800, 10, "char", longLine + "};\n"},
        {"a long line ending in a byte that is not text", 800, 10, "char", longBadLine + "};\n"},
        {"this module's layout, long lines cut at the window", 800, 10, "char",
         linesOf(1000, 700, " ", 2, " , ") + "};\n"},
        {"cut lines and a tab after a cut", 800, 10, "char",
         insertedAt(own, own.find(", 0x", 1200) + 2, "\t") + "};\n"},
        {"cut lines and a byte that is not text after a cut", 800, 10, "char",
         insertedAt(own, own.find(", 0x", 1500) + 2, "\x80") + "};\n"},
        {"lines one byte shorter than the window", 800, 10, "char",
         linesOf(1000, 50, "    ", 2, ",") + "};\n"},
        {"lines as long as the window", 800, 10, "char", linesOf(1000, 51, "", 2, ",") + "};\n"},
        {"a line as long as the window, then a word as long as one", 800, 10, "char",
         linesOf(15, 15, " ", 2, ",") + linesOf(51, 51, "", 2, ",") + std::string(254, 'a') + "," +
             tight + "};\n"},
        {"a line of blanks", 800, 10, "char", blankLine + "};\n"},
        {"a line of a word", 800, 10, "char", wordLine + "};\n"},
        {"lines ended by CR LF", 800, 10, "char", linesOf(1000, 15, " ", 2, ",", "\r\n") + "};\n"},
        {"lines ended by CR", 800, 10, "char", linesOf(1000, 15, " ", 2, ",", "\r") + "};\n"},
        {"the last line without a break", 800, 10, "char", linesOf(1000, 15, " ", 2, ",", "\n")},
        {"fewer values than rows", 800, 11, "char", tight},
        {"16-bit elements", 800, 10, "short", linesOf(500, 12, "  ", 4, ", ") + "};\n"},
        {"16-bit elements, an odd row", 792, 10, "short", linesOf(500, 9, " ", 4, ",") + "};\n"},
        {"lines across the read block's end", 8000, 12, "char", large + "};\n"},
    };
    for (const auto& c : cases) expectLoadAsTheRowDecoderReadsIt(c);
}

// 16-bit elements in rows of every narrow width: an odd row drops its last element's high byte,
// so its rows are taken one by one where even ones are taken as one run of bytes. Either way
// each row is the row decoder's, whatever the layout around it and wherever the text stops.
TEST(FltLoad, NarrowRowsOfSixteenBitElementsLoadAsTheRowDecoderReadsThem) {
    // More rows than the load decodes at a time, so that its spans follow one another.
    constexpr int32_t kHeight = 70;
    for (int32_t rowBytes = 1; rowBytes <= 16; ++rowBytes) {
        // A row of an odd number of bytes still takes a whole element for its last byte, so the
        // count is rounded up: 3 bytes need 2 elements, and 70 rows need 140.
        const int count = kHeight * ((rowBytes + 1) / 2);
        const std::string plain = linesOf(count, 12, "   ", 4, ", ");
        const std::string tight = linesOf(count, 5, " ", 4, ",");
        // The place just before an entry's "0x", about a third of the way in and not at the start
        // of a line. Two further on is just after the "0x", where an extra 1 turns four digits
        // into five.
        const size_t third = plain.find(", 0x", plain.size() / 3) + 2;
        std::string upper = plain;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
            if (c == 'x') c = 'X';
        }
        // The width that is not a whole byte is 3 pixels short and still rounds up to the same row
        // size: 21 pixels need 3 bytes, as 24 do. The last case cuts the text right after a comma
        // near the middle, leaving no break and no closing brace.
        const RowCase cases[] = {
            {"twelve elements a line", 8 * rowBytes, kHeight, "short", plain + "};\n"},
            {"five elements a line, no blanks", 8 * rowBytes, kHeight, "short", tight + "};\n"},
            {"an element a line", 8 * rowBytes, kHeight, "short",
             linesOf(count, 1, "", 4, ",") + "};\n"},
            {"blanks before each comma", 8 * rowBytes, kHeight, "short",
             linesOf(count, 7, "  ", 4, " , ") + "};\n"},
            {"a width that is not a whole byte", 8 * rowBytes - 3, kHeight, "short",
             plain + "};\n"},
            {"upper case", 8 * rowBytes, kHeight, "short", upper + "};\n"},
            {"two digits an element", 8 * rowBytes, kHeight, "short",
             linesOf(count, 12, "  ", 2, ", ") + "};\n"},
            {"a comment with a comma inside", 8 * rowBytes, kHeight, "short",
             insertedAt(plain, third, "/* a, b */ ") + "};\n"},
            {"a tab inside a line", 8 * rowBytes, kHeight, "short",
             insertedAt(plain, third, "\t") + "};\n"},
            {"a line of blanks", 8 * rowBytes, kHeight, "short",
             insertedAt(plain, plain.find('\n', plain.size() / 2) + 1, "    \n") + "};\n"},
            {"lines ended by CR LF", 8 * rowBytes, kHeight, "short",
             linesOf(count, 12, "   ", 4, ", ", "\r\n") + "};\n"},
            {"five digits in an element", 8 * rowBytes, kHeight, "short",
             insertedAt(plain, third + 2, "1") + "};\n"},
            {"a byte that is not text part way", 8 * rowBytes, kHeight, "short",
             insertedAt(plain, third, "\x01 ") + "};\n"},
            {"fewer values than rows", 8 * rowBytes, kHeight, "short",
             plain.substr(0, plain.find(", 0x", plain.size() / 2) + 1)},
        };
        for (const auto& c : cases) {
            // The case names repeat for all sixteen row sizes, so the size has to be added for a
            // failure in the shared helper to be traced.
            SCOPED_TRACE(std::to_string(rowBytes) + " bytes a row");
            expectLoadAsTheRowDecoderReadsIt(c);
        }
    }
}

TEST(FltLoad, MissingArgumentsAreRefusedBeforeTheOpen) {
    FaultPlanReset reset;
    LoadRun run(kTenByTwo, 10, 2);
    Ledger ledger;
    QuarnelFailNone();
    EXPECT_EQ(fltLoad(nullptr), FLT_ERR_NULL_REQUEST);
    // The copy still points to the bitmap, callback and sink of run, so a single field is missing
    // and the code can come from nothing else.
    LoadRequest noName = run.request;
    noName.fileName = nullptr;
    EXPECT_EQ(fltLoad(&noName), FLT_ERR_NO_FILE_NAME);
    LoadRequest noBitmap = run.request;
    noBitmap.bitmap = nullptr;
    EXPECT_EQ(fltLoad(&noBitmap), FLT_ERR_NULL_REQUEST);
    LoadRequest noCallback = run.request;
    noCallback.rowCallback = nullptr;
    EXPECT_EQ(fltLoad(&noCallback), FLT_ERR_NULL_REQUEST);
    // With two fields missing the code shows the order of the checks: the absent name wins over
    // the absent bitmap.
    LoadRequest neither = run.request;
    neither.fileName = nullptr;
    neither.bitmap = nullptr;
    EXPECT_EQ(fltLoad(&neither), FLT_ERR_NO_FILE_NAME) << "the name is checked first";
    EXPECT_EQ(QuarnelCalls(QUARNEL_OP_OPEN), 0) << "a refused request opened the file";
    // The record starts zeroed and a load that gets as far as the header sets 1, so 0 means that
    // it was left alone.
    EXPECT_EQ(run.bitmap.orientation, 0) << "a refused request touched the bitmap";
    EXPECT_LEDGER_BALANCED(ledger);
}

// The request is built by hand because LoadRun would write the file. The size is a valid one, so
// the open is the sole thing that can fail, and the untouched orientation shows that it comes
// before the bitmap is set up.
TEST(FltLoad, MissingFileGivesOpenError) {
    ScratchDir dir;
    const std::u16string name = xbmtest::wide(dir.path() + "/missing.xbm");
    BitmapRecord bitmap{};
    bitmap.width = 8;
    bitmap.height = 1;
    Sink sink;
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = collect;
    request.userData = &sink;
    Ledger ledger;
    EXPECT_EQ(fltLoad(&request), FLT_ERR_OPEN);
    EXPECT_TRUE(sink.rows.empty());
    EXPECT_EQ(bitmap.orientation, 0);
    EXPECT_LEDGER_BALANCED(ledger);
}

// Fails each allocation, open, seek and read of a complete load in turn: the listed code, the
// rows before the failure delivered intact, nothing left behind.
TEST(FltLoad, EveryKernelFailureGivesItsCode) {
    // Six values in two lines for rows of two bytes. The line break falls inside the second row,
    // so that row needs text from both lines.
    const std::string text = xbmFile(16, 3, " 0x01, 0x02, 0x03,\n 0x04, 0x05, 0x06 };\n");
    const std::vector<std::vector<uint8_t>> want = {{0x80, 0x40}, {0xC0, 0x20}, {0xA0, 0x60}};
    const struct {
        QuarnelOperation operation;
        int32_t code;
        bool made = true;  // the load reads its fresh handle from the start: it never seeks
    } operations[] = {{QUARNEL_OP_ALLOC, FLT_ERR_NO_MEMORY},
                      {QUARNEL_OP_OPEN, FLT_ERR_OPEN},
                      {QUARNEL_OP_SEEK, FLT_ERR_SEEK, false},
                      {QUARNEL_OP_READ, FLT_ERR_READ}};
    // Takes the rows out of the LoadRun, which is gone when attempt returns. Their bitmap pointers
    // lead nowhere from then on, so the checks look at the row bytes alone.
    struct Loaded {
        int32_t rc;
        std::vector<Delivery> rows;
    };
    const auto attempt = [&](xbmtest::FaultPlan& plan) {
        // Built outside the plan, which is given just the load, so a fault is aimed at the load
        // and not at writing the file. A new one for each attempt keeps rows of an earlier run out
        // of the result.
        LoadRun run(text, 16, 3);
        const int32_t rc = plan([&] { return run.load(); });
        return Loaded{rc, run.sink.rows};
    };
    for (const auto& op : operations) {
        xbmtest::FaultSweep sweep("a 16 x 3 load", op.operation);
        // The undisturbed run comes first: it proves that the load works without a fault, and its
        // number of calls decides below whether there is anything to fail.
        const Loaded clean = sweep.intact(attempt);
        ASSERT_EQ(clean.rc, FLT_SUCCESS);
        ASSERT_EQ(clean.rows.size(), 3u);
        // An operation the load does not use has no call to fail. The count is held to 0 instead,
        // so a seek added to the load is noticed here.
        if (!op.made) {
            EXPECT_EQ(sweep.intactCalls(), 0) << xbmtest::kindName(op.operation);
            continue;
        }
        // Without this a sweep with no calls would have no steps to check and would pass without
        // testing anything.
        ASSERT_GT(sweep.intactCalls(), 0) << xbmtest::kindName(op.operation);
        sweep.failEach(attempt, [&](const Loaded& loaded, const xbmtest::FaultStep& step) {
            EXPECT_EQ(loaded.rc, op.code) << step.what;
            // At most two of the three rows may come before a failure, which means no kernel call
            // of these kinds is left to fail once the last row has been delivered.
            ASSERT_LE(loaded.rows.size(), 2u) << step.what;
            for (size_t i = 0; i < loaded.rows.size(); ++i) {
                EXPECT_EQ(loaded.rows[i].row, want[i]) << step.what << ", row " << i;
            }
        });
    }
}

// The codes the shared table of odd inputs gives, held to the entry points themselves: the
// probe, then the load into a bitmap of the probed size where the probe takes the file.
TEST(FltLoad, EveryOddInputGivesTheCodesItsTableSays) {
    for (const xbmtest::XbmInput& input : xbmtest::xbmInputs()) {
        SCOPED_TRACE(input.name);
        // Starts before the file is opened and is checked after the inner block has closed it, so
        // it covers the probe as well as the load.
        Ledger ledger;
        // Lives outside the block because the load takes its width and height from what the probe
        // wrote here.
        FileInfo info{};
        {
            KernelFile file(input.text);
            InfoRequest request{};
            request.handle = file.handle();
            request.fileInfo = &info;
            EXPECT_EQ(fltInfo(&request), input.probe);
        }
        // A refused probe gives no size to load with, so the load is not run; the table itself
        // must then name the same code for both.
        if (input.probe != FLT_SUCCESS) {
            EXPECT_EQ(input.load, input.probe) << "a host reads no further than a refused probe";
            EXPECT_LEDGER_BALANCED(ledger);
            continue;
        }
        LoadRun run(input.text, info.width, info.height);
        EXPECT_EQ(run.load(), input.load);
        // The row count is checked for complete loads alone, since a failing one may have
        // delivered some rows before it stopped.
        if (input.load == FLT_SUCCESS) {
            EXPECT_EQ(run.sink.rows.size(), static_cast<size_t>(info.height));
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

}  // namespace
