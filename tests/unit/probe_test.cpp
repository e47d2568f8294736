// The probe entry and its DXF check: what is refused, what FileInfo receives, where the file
// is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbm/xbm.h"
#include "xbmfilter/filter.h"

namespace {

using xbmtest::FaultPlanReset;
using xbmtest::KernelFile;
using xbmtest::Ledger;
using xbmtest::repeat;
using xbmtest::show;

// Only the header varies with the arguments: each data line adds the same 13 bytes, two elements,
// whatever the width and height say. A text may therefore declare 8 x 2147483647 and carry two
// bytes of data, which is enough here because fltInfo is expected to succeed from the header
// alone.
std::string xbmText(const std::string& width, const std::string& height, size_t dataLines = 1) {
    return "#define a_width " + width + "\n#define a_height " + height +
           "\nstatic char a_bits[] = {\n" + repeat(" 0x00, 0x00,\n", dataLines) + " };\n";
}

struct DxfCase {
    std::string text;
    int32_t want;      // fltInfo's: FLT_ERR_FORMAT for a drawing, which is refused at once
    int64_t position;  // afterwards (0 for a drawing); the entry position is 5
};

// The drawing check through the probe: a drawing is refused with the file left at 0; anything
// else goes on to the header parse, which leaves the file at the end of the probe's read.
TEST(FltInfo, DrawingsAreRefusedAndOnlyThey) {
    const std::string xbm = xbmText("8", "2");
    // 66 bytes of header and closing line plus 200 lines of 13 bytes make 2666, so the expected
    // position is the 1024 bytes of one probe read, while the 79 bytes of the short text are read
    // to their end.
    const std::string longXbm = xbmText("8", "2", 200);
    // The padded rows sit on either side of the probe's 1024 bytes: 2 + 1015 + 7 is exactly 1024,
    // so SECTION is still seen whole, while after 2 + 1022 bytes it begins just past the read and
    // the text is no drawing. Texts with a NUL inside are given their length, since a plain
    // literal would end there.
    const DxfCase cases[] = {
        {"999\nDXF comment\n", FLT_ERR_FORMAT, 0},
        {"999", FLT_ERR_FORMAT, 0},
        {"  999  \n", FLT_ERR_FORMAT, 0},
        {"\t999\r\n0\nSECTION\n", FLT_ERR_FORMAT, 0},
        {"999\n" + xbm, FLT_ERR_FORMAT, 0},
        {"0\nSECTION\n", FLT_ERR_FORMAT, 0},
        {"0\nsection\n", FLT_ERR_FORMAT, 0},
        {"  0\r\n  SeCtIoN\r\n", FLT_ERR_FORMAT, 0},
        {"0 SECTION", FLT_ERR_FORMAT, 0},
        {"0\n" + repeat(" ", 1015) + "SECTION", FLT_ERR_FORMAT, 0},
        {"0\nHEADER\n", FLT_ERR_TEXT, 9},
        {"0", FLT_ERR_TEXT, 1},
        {"0\n", FLT_ERR_TEXT, 2},
        {"00\nSECTION\n", FLT_ERR_TEXT, 11},
        {"9999\n", FLT_ERR_TEXT, 5},
        {"999x", FLT_ERR_TEXT, 4},
        {"SECTION\n0\n", FLT_ERR_TEXT, 10},
        {"0\nSECTIONS\n", FLT_ERR_TEXT, 11},
        {"0\x0cSECTION", FLT_ERR_TEXT, 9},
        {"", FLT_ERR_TEXT, 0},
        {" \t\r\n", FLT_ERR_TEXT, 4},
        {std::string("0\0SECTION", 9), FLT_ERR_TEXT, 9},
        {std::string("\0"
                     "999",
                     4),
         FLT_ERR_TEXT, 4},
        {xbm, FLT_SUCCESS, static_cast<int64_t>(xbm.size())},
        {longXbm, FLT_SUCCESS, 1024},
        {repeat(" ", 1024) + "999", FLT_ERR_TEXT, 1024},
        {"0\n" + repeat(" ", 1022) + "SECTION", FLT_ERR_TEXT, 1024},
    };
    for (const auto& c : cases) {
        KernelFile file(c.text);
        // An entry position other than 0 shows that the check looks at the start of the file and
        // not at where the caller left it. For the texts shorter than 5 bytes this is past the
        // end.
        file.seek(5);
        Ledger ledger;
        FileInfo info{};
        InfoRequest request{};
        request.handle = file.handle();
        request.fileInfo = &info;
        EXPECT_EQ(fltInfo(&request), c.want) << "fltInfo(" << show(c.text) << ")";
        EXPECT_EQ(file.position(), c.position) << "position after fltInfo(" << show(c.text) << ")";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Without its buffer the probe looks for no drawing: the header parse refuses the text instead,
// and puts the file back.
TEST(FltInfo, WithoutItsBufferTheProbeFindsNoDrawing) {
    FaultPlanReset reset;
    KernelFile file("999\n");
    file.seek(3);
    Ledger ledger;
    FileInfo info{};
    InfoRequest request{};
    request.handle = file.handle();
    request.fileInfo = &info;
    // Planned after the file is set up and right before the call, so that the allocation that
    // fails is the probe's buffer. The same text with the buffer gives FLT_ERR_FORMAT and position
    // 0; here both the code and the position differ.
    QuarnelFailNth(QUARNEL_OP_ALLOC, 1);
    EXPECT_EQ(fltInfo(&request), FLT_ERR_TEXT);
    EXPECT_EQ(file.position(), 3);
    EXPECT_LEDGER_BALANCED(ledger);
}

// ---------------------------------------------------------------------------------------------

constexpr unsigned char kUntouched = 0xAB;

// Filled as raw bytes rather than field by field, so that padding and fields the tests never name
// carry the marker too and strayWrites can compare the whole record.
FileInfo untouchedInfo() {
    FileInfo info;
    std::memset(&info, kUntouched, sizeof info);
    return info;
}

// Each listed field counts as 4 bytes, the end excluded: with imageCount at 1100, offsets 1100 to
// 1103 belong to it and 1104 is already hasHotSpot. A field that a success newly fills has to be
// added here, or the tests report its bytes as stray.
bool isWrittenField(size_t offset) {
    for (const size_t field :
         {offsetof(FileInfo, format), offsetof(FileInfo, width), offsetof(FileInfo, height),
          offsetof(FileInfo, bitsPerPixel), offsetof(FileInfo, memorySizeLow),
          offsetof(FileInfo, memorySizeHigh), offsetof(FileInfo, imageCount),
          offsetof(FileInfo, hasHotSpot)}) {
        if (offset >= field && offset < field + 4) return true;
    }
    return false;
}

// Every byte outside the fields a success writes still holds the marker.
std::string strayWrites(const FileInfo& info, bool success) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    std::string stray;
    for (size_t i = 0; i < sizeof info; ++i) {
        // Only a success may skip the written fields; after a failure the whole record must still
        // hold the marker.
        if (success && isWrittenField(i)) continue;
        if (bytes[i] != kUntouched) stray += std::to_string(i) + " ";
    }
    // The offsets are joined into text so that a failed comparison with "" prints which bytes were
    // changed.
    return stray;
}

struct InfoCase {
    const char* what;
    std::string text;
    int32_t want;
    // The sizes are compared only for rows that expect FLT_SUCCESS, so rows for refused texts
    // leave them at 0.
    int32_t width = 0;
    int32_t height = 0;
    uint64_t memorySize = 0;
};

TEST(FltInfo, Table) {
    // The memory size is the line length, rounded up to whole 32-bit units, times the height: 33
    // pixels take 8 bytes, so 33 x 3 gives 24. For 2^31-1 squared a line is 2^28 bytes and the
    // product 2^59 - 2^28, which needs both halves of the size.
    const InfoCase cases[] = {
        {"10 x 3: 4 bytes a line", xbmText("10", "3"), FLT_SUCCESS, 10, 3, 12},
        {"33 x 1: 8 bytes a line", xbmText("33", "1"), FLT_SUCCESS, 33, 1, 8},
        {"33 x 3", xbmText("33", "3"), FLT_SUCCESS, 33, 3, 24},
        {"1 x 1", xbmText("1", "1"), FLT_SUCCESS, 1, 1, 4},
        {"32 x 1", xbmText("32", "1"), FLT_SUCCESS, 32, 1, 4},
        {"64 x 2", xbmText("64", "2"), FLT_SUCCESS, 64, 2, 16},
        {"65 x 2", xbmText("65", "2"), FLT_SUCCESS, 65, 2, 24},
        {"8 x 2^31-1: above 32 bits", xbmText("8", "2147483647"), FLT_SUCCESS, 8, INT32_MAX,
         0x1FFFFFFFCull},
        {"2^31-1 x 2^31-1", xbmText("2147483647", "2147483647"), FLT_SUCCESS, INT32_MAX, INT32_MAX,
         0x07FFFFFFF0000000ull},
        {"the hot spot is not reported",
         "#define a_width 16\n#define a_height 2\n#define a_x_hot 3\n#define a_y_hot 1\n"
         "static char a_bits[] = {\n 0, 0, 0, 0 };\n",
         FLT_SUCCESS, 16, 2, 8},
        {"a long file", xbmText("16", "100", 100), FLT_SUCCESS, 16, 100, 400},
        {"'999' before an XBM header", "999\n" + xbmText("8", "2"), FLT_ERR_FORMAT},
        {"a DXF section", "0\nsection\n2\nHEADER\n", FLT_ERR_FORMAT},
        {"'0' 'HEADER' is read as XBM", "0\nHEADER\n", FLT_ERR_TEXT},
        {"an empty file", "", FLT_ERR_TEXT},
        {"no height", "#define a_width 8\nstatic char a_bits[] = {\n", FLT_ERR_FORMAT},
        {"negative width", xbmText("-8", "2"), FLT_ERR_FORMAT},
        {"16-bit elements", "#define a_width 16\n#define a_height 1\nstatic short a_bits[] = {\n",
         FLT_SUCCESS, 16, 1, 4},
    };
    for (const auto& c : cases) {
        // The outcome must not depend on the entry position, so each text runs from 0 and from 7;
        // for the empty file 7 lies past the end.
        for (const int64_t entry : {int64_t{0}, int64_t{7}}) {
            KernelFile file(c.text);
            file.seek(entry);
            Ledger ledger;
            FileInfo info = untouchedInfo();
            InfoRequest request{};
            request.handle = file.handle();
            request.fileInfo = &info;
            const int32_t rc = fltInfo(&request);
            const std::string name = std::string(c.what) + " " + show(c.text, 48);
            EXPECT_EQ(rc, c.want) << name;
            const bool success = rc == FLT_SUCCESS;
            // A text that should have been refused but was accepted has already failed on its
            // code; comparing it with the row's default zeros would only add noise.
            if (success && c.want == FLT_SUCCESS) {
                EXPECT_EQ(info.format, 110) << name;
                EXPECT_EQ(info.width, c.width) << name;
                EXPECT_EQ(info.height, c.height) << name;
                EXPECT_EQ(info.bitsPerPixel, 1) << name;
                // The high half is widened before the shift, as shifting a 32-bit value by 32 is
                // undefined. 8 x 2^31-1 arrives as high 1 and low 0xFFFFFFFC.
                const uint64_t size =
                    (static_cast<uint64_t>(info.memorySizeHigh) << 32) | info.memorySizeLow;
                EXPECT_EQ(size, c.memorySize) << name << ": memory size";
                EXPECT_EQ(info.imageCount, 1) << name << ": the field at 1100";
                EXPECT_EQ(info.hasHotSpot, 0) << name << ": the field at 1104";
            }
            EXPECT_EQ(strayWrites(info, success), "")
                << name << ": bytes written outside the record's fields";
            // A drawing is left at 0; anything else where the probe's read of 1024 bytes ended.
            const bool drawing = c.text.rfind("999", 0) == 0 || c.text.rfind("0\nsection", 0) == 0;
            // Chosen by the text and not by the code returned, because a header without a height
            // also gives FLT_ERR_FORMAT yet leaves the file at the end of the read.
            const int64_t want =
                drawing ? 0 : std::min<int64_t>(1024, static_cast<int64_t>(c.text.size()));
            EXPECT_EQ(file.position(), want) << name << ": position after fltInfo from " << entry;
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

TEST(FltInfo, NullRequestOrRecord) {
    KernelFile file(xbmText("8", "1"));
    Ledger ledger;
    EXPECT_EQ(fltInfo(nullptr), FLT_ERR_NULL_REQUEST);
    // The handle is valid, so the missing record alone must cause the refusal, and before anything
    // is read: the file is still at 0 afterwards.
    InfoRequest request{};
    request.handle = file.handle();
    request.fileInfo = nullptr;
    EXPECT_EQ(fltInfo(&request), FLT_ERR_NULL_REQUEST);
    EXPECT_EQ(file.position(), 0) << "the file moved";
    EXPECT_LEDGER_BALANCED(ledger);
}

struct FaultCase {
    const char* what;
    QuarnelOperation operation;
    // Counted from 1 among the calls of that operation which fltInfo makes, so a change in the
    // order or number of its kernel calls shifts these values.
    int64_t nth;
    int32_t want;
    int64_t position;            // afterwards, from an entry position of 7
    bool noProbeBuffer = false;  // the probe's buffer fails as well: the header is read alone
};

TEST(FltInfo, KernelFailures) {
    const std::string text = xbmText("10", "3");
    // A header that ends past the probe's bytes, which the parse then reads on to.
    const std::string longText = repeat("/* a comment line of the header */\n", 40) + text;
    // 40 comment lines of 35 bytes put the defines at offset 1400, beyond the probe's 1024 bytes.
    // Were the text shorter, the second read that one row makes fail might never happen.
    ASSERT_GT(longText.size(), 1024u);
    const auto size = static_cast<int64_t>(text.size());
    const auto longSize = static_cast<int64_t>(longText.size());
    // The text is held by reference, so text and longText must outlive the table. The rows with
    // the probe's buffer end where the last successful step left the file: at 1024 when the second
    // read fails, at the end of the text when the rewind does. Those without it end at the entry
    // position, 7.
    const struct {
        const std::string& text;
        FaultCase fault;
    } cases[] = {
        // The probe's own failures let the probe go on.
        {text, {"probe buffer", QUARNEL_OP_ALLOC, 1, FLT_SUCCESS, 7}},
        {text, {"probe read", QUARNEL_OP_READ, 1, FLT_SUCCESS, 0}},
        {text, {"prefix block", QUARNEL_OP_ALLOC, 2, FLT_ERR_NO_MEMORY, size}},
        {longText, {"header read past the probe", QUARNEL_OP_READ, 2, FLT_ERR_READ, 1024}},
        {longText, {"rewind after the header", QUARNEL_OP_SEEK, 2, FLT_ERR_SEEK, longSize}},
        // Without the probe's buffer the header parse reads line by line.
        {text, {"first header read", QUARNEL_OP_READ, 1, FLT_ERR_READ, 7, true}},
        {text, {"third header read", QUARNEL_OP_READ, 3, FLT_ERR_READ, 7, true}},
        {text, {"header position query", QUARNEL_OP_SEEK, 1, FLT_ERR_SEEK, 7, true}},
        {text, {"header rewind", QUARNEL_OP_SEEK, 2, FLT_ERR_SEEK, 7, true}},
        {text, {"line reader seek", QUARNEL_OP_SEEK, 4, FLT_ERR_SEEK, 7, true}},
    };
    for (const auto& [caseText, c] : cases) {
        FaultPlanReset reset;
        KernelFile file(caseText);
        file.seek(7);
        Ledger ledger;
        FileInfo info = untouchedInfo();
        InfoRequest request{};
        request.handle = file.handle();
        request.fileInfo = &info;
        // Rows with this flag name a read or a seek as their own failure, so the two plans concern
        // different operations.
        if (c.noProbeBuffer) QuarnelFailNth(QUARNEL_OP_ALLOC, 1);
        QuarnelFailNth(c.operation, c.nth);
        const int32_t rc = fltInfo(&request);
        EXPECT_EQ(rc, c.want) << c.what << " fails";
        if (rc == FLT_SUCCESS) {
            // Both rows that succeed use the 10 x 3 text, 4 bytes a line and 12 in all: losing the
            // probe's buffer or its read must not alter the result.
            EXPECT_EQ(info.width, 10) << c.what << " fails";
            EXPECT_EQ(info.memorySizeLow, 12u) << c.what << " fails";
        }
        EXPECT_EQ(strayWrites(info, rc == FLT_SUCCESS), "") << c.what << " fails: FileInfo written";
        EXPECT_EQ(file.position(), c.position) << c.what << " fails";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

}  // namespace
