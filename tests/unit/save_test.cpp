// The save entry: identifiers from file names, the host's three callbacks, both row orders, and
// every way a save ends, with finish called once whenever prepare was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tools/Tools.h"
#include "reference/one_call.h"
#include "support/fault_sweep.h"
#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbm/xbm.h"
#include "xbmfilter/filter.h"

namespace {

using xbmtest::headerText;
using xbmtest::Ledger;
using xbmtest::rowText;
using xbmtest::ScratchDir;
using xbmtest::show;

// The state going in differs from the one prepare sets, so a save that forgets to pass on or write
// back the new value is noticed. The two host values differ as well, which exposes swapped
// arguments.
constexpr int32_t kConvIn = 5;
constexpr int32_t kConvOut = 42;
constexpr int32_t kHostValue1 = 11;
constexpr int32_t kHostValue2 = 22;

// UTF-16 to UTF-8 for the names the tests use (no surrogates).
std::string utf8(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        const auto c = static_cast<uint32_t>(unit);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes, for example U+00E9: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes, for example U+65E5: 0xE6, 0x97, 0xA5. A surrogate would land here too
            // and be encoded on its own, which is not valid UTF-8.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The host's side of a save: a work bitmap with its rows, and a record of every callback.
struct Host {
    // The bitmap named in the request. Its hostData leads back to this Host, which is how the
    // callbacks find their state.
    BitmapRecord source{};
    BitmapRecord work{};
    std::vector<std::vector<uint8_t>> rows;  // by row index of the work bitmap
    // The one buffer that each getRow call fills. The save holds its address from prepare to
    // finish, so it must not be resized in between.
    std::vector<uint8_t> rowBuffer;
    uint8_t color[FLT_COLOR_RECORD_SIZE] = {};
    std::string path;  // the file being saved, to see when it appears

    // Returned by prepare only after it has set its outputs, so finish can be checked against them
    // even when prepare fails.
    int32_t prepareResult = FLT_SUCCESS;
    // Compared with the row index, not with the number of calls: in a backward save, row 0 is the
    // last one asked for. The default -1 matches no row.
    int32_t failRowAt = -1;
    int32_t failRowWith = 0;
    // Each of these three flags makes prepare report success while handing out a null pointer for
    // one of its outputs.
    bool leaveWorkNull = false;
    bool leaveRowBufferNull = false;
    bool leaveColorNull = false;

    int prepareCalls = 0;
    int getRowCalls = 0;
    int finishCalls = 0;
    // Row indexes in the order of the calls, including one that is made to fail.
    std::vector<int32_t> asked;
    // The callbacks collect complaints as text here, and expectFinishedOnce requires it to be
    // empty. A failed check therefore does not change what the callback returns to the save.
    std::string problems;  // arguments that were not what the save should pass
    bool fileAtPrepare = false;
    int32_t handlesAtPrepare = 0;
    int32_t handlesAtFinish = 0;
    // What finish was given, read through its pointer arguments, for comparison with what prepare
    // handed out.
    BitmapRecord* finishWork = nullptr;
    uint8_t* finishRowBuffer = nullptr;
    void* finishColor = nullptr;
    int32_t finishConv = 0;

    // width x height one-bit image, row y filled with bytes y * 16 + x.
    void image(int32_t width, int32_t height, int32_t orientation = 1) {
        work.width = width;
        work.height = height;
        work.orientation = orientation;
        // For orientations 5 to 8 the lines run along the width: a 16 x 3 image then has 16 rows
        // instead of 3. The bytes per row still come from the width.
        const int32_t lines = orientation >= 5 && orientation <= 8 ? width : height;
        // A negative size is clamped to zero here and below, because converting it to size_t would
        // ask for an enormous vector.
        const auto bytes = static_cast<size_t>(width <= 0 ? 0 : (width + 7) / 8);
        rows.assign(static_cast<size_t>(lines < 0 ? 0 : lines), std::vector<uint8_t>(bytes));
        for (size_t y = 0; y < rows.size(); ++y) {
            // The added 1 keeps the first byte of row 0 from being zero; row 1 starts with 1 * 16
            // + 0 + 1 = 17.
            for (size_t x = 0; x < bytes; ++x) rows[y][x] = static_cast<uint8_t>(y * 16 + x + 1);
        }
        // The extra byte keeps the vector from being empty. For a width of 0 data() could
        // otherwise be null, and prepare would seem to have set no buffer.
        rowBuffer.assign(bytes + 1, 0);
    }
};

// Works for the source bitmap only, whose hostData the SaveRun constructor sets; the work bitmap's
// is left unset.
Host& hostOf(const BitmapRecord* bitmap) { return *static_cast<Host*>(bitmap->hostData); }

// Checks what the save passes in, then sets the four outputs, and sets them even when it is about
// to return a failure.
int32_t FLT_CALL prepare(BitmapRecord* bitmap, BitmapRecord** work, int32_t one, int32_t* conv,
                         uint8_t** rowBuffer, int32_t alsoOne, int32_t value1, int32_t value2,
                         void** color) {
    Host& host = hostOf(bitmap);
    ++host.prepareCalls;
    if (one != 1 || alsoOne != 1) host.problems += "prepare: constant arguments; ";
    if (value1 != kHostValue1 || value2 != kHostValue2) host.problems += "prepare: host values; ";
    // The incoming state has to be read before the next statement replaces it.
    if (*conv != kConvIn) host.problems += "prepare: conversion state in; ";
    *conv = kConvOut;
    *work = host.leaveWorkNull ? nullptr : &host.work;
    *rowBuffer = host.leaveRowBufferNull ? nullptr : host.rowBuffer.data();
    *color = host.leaveColorNull ? nullptr : host.color;
    // Sampled inside the callback because the save may create the file only after prepare has
    // returned. The handle count taken next is the baseline for the one in finish.
    host.fileAtPrepare = std::filesystem::exists(host.path);
    host.handlesAtPrepare = QuarnelOpenHandles();
    return host.prepareResult;
}

// Serves one row: it records the index, checks that the save passes on what prepare set, and
// copies the stored bytes into the shared buffer.
int32_t FLT_CALL getRow(BitmapRecord* bitmap, BitmapRecord* work, uint8_t* rowBuffer, int32_t index,
                        int32_t one, int32_t conv, int32_t value1, int32_t value2, void* color) {
    Host& host = hostOf(bitmap);
    ++host.getRowCalls;
    host.asked.push_back(index);
    // Pointers are compared, not contents: the save must hand back the very records it received
    // from prepare.
    if (work != &host.work || rowBuffer != host.rowBuffer.data() || color != host.color) {
        host.problems += "getRow: the records prepare set; ";
    }
    if (one != 1 || conv != kConvOut || value1 != kHostValue1 || value2 != kHostValue2) {
        host.problems += "getRow: values; ";
    }
    // Fails after the index is recorded but before the copy, so the buffer still holds the
    // previous row.
    if (index == host.failRowAt) return host.failRowWith;
    // An index outside the image is noted and answered with a failure, so a save that runs past
    // the last row stops instead of reading beyond the vector.
    if (index < 0 || static_cast<size_t>(index) >= host.rows.size()) {
        host.problems += "getRow: index " + std::to_string(index) + " out of range; ";
        return -1000;
    }
    const auto& row = host.rows[static_cast<size_t>(index)];
    // The buffer was sized by image() as one row plus one byte. A test that replaces rows by hand
    // has to keep to that row length.
    std::copy(row.begin(), row.end(), rowBuffer);
    return FLT_SUCCESS;
}

// Only records what it receives; the checks are made after the save by expectFinishedOnce.
int32_t FLT_CALL finish(BitmapRecord* bitmap, BitmapRecord** work, int32_t* conv,
                        uint8_t** rowBuffer, void** color) {
    Host& host = hostOf(bitmap);
    ++host.finishCalls;
    host.finishWork = *work;
    host.finishRowBuffer = *rowBuffer;
    host.finishColor = *color;
    host.finishConv = *conv;
    // Equal to the count taken in prepare only if the save closed its file before calling finish.
    host.handlesAtFinish = QuarnelOpenHandles();
    return -999;  // ignored by the save
}

// A save into a scratch folder under the given file name.
class SaveRun {
public:
    explicit SaveRun(const std::u16string& leaf = u"image.xbm")
        : name_(xbmtest::wide(dir_.path() + "/") + leaf) {
        // The same place as name_, in UTF-8, for the test's own look at the file.
        host.path = xbmtest::cat(dir_.path(), "/", utf8(leaf));
        // This pointer, like the ones to source and to the name below, points into this object, so
        // a SaveRun must stay at the address where it was built.
        host.source.hostData = &host;
        // With source orientation 1 rows are asked for from first to last; the tests for backward
        // order override it.
        host.source.orientation = 1;
        // The save inverts pixels when this byte is below 127, so 255 gives uninverted rows unless
        // a test changes it.
        host.color[FLT_COLOR_RECORD_GREY_OFFSET] = 255;
        request.fileName = name_.c_str();
        request.bitmap = &host.source;
        request.bitsPerPixel = 1;
        request.convState = kConvIn;
        request.hostValue1 = kHostValue1;
        request.hostValue2 = kHostValue2;
        request.prepare = prepare;
        request.getRow = getRow;
        request.finish = finish;
    }

    int32_t save() { return fltSave(&request); }
    [[nodiscard]] std::string text() const { return xbmtest::readFile(host.path); }
    [[nodiscard]] bool fileExists() const { return std::filesystem::exists(host.path); }
    // Finds a file created under any name, which a look for the expected path alone would not.
    [[nodiscard]] bool folderEmpty() const { return std::filesystem::is_empty(dir_.path()); }
    [[nodiscard]] const std::string& folder() const { return dir_.path(); }

    // Public along with the request, so that a test can change either one between construction and
    // save().
    Host host;
    SaveRequest request{};

private:
    // Has to be declared before name_: members are initialized in declaration order, and name_ is
    // built from this folder's path.
    ScratchDir dir_;
    // Owns the characters that request.fileName points to, so it must not change after the
    // constructor.
    std::u16string name_;
};

// What every save that called prepare must show: finish once with what prepare set, the file
// closed before it, the state written back.
void expectFinishedOnce(const SaveRun& run, const std::string& what) {
    const Host& host = run.host;
    EXPECT_EQ(host.prepareCalls, 1) << what;
    EXPECT_EQ(host.finishCalls, 1) << what << ": finish must be called exactly once";
    EXPECT_EQ(host.problems, "") << what;
    // The request carries the state back to the caller, so 42 must have replaced 5, on failed
    // saves as well.
    EXPECT_EQ(run.request.convState, kConvOut) << what << ": conversion state not written back";
    EXPECT_EQ(host.finishConv, kConvOut) << what;
    EXPECT_EQ(host.finishWork, host.leaveWorkNull ? nullptr : &host.work) << what;
    EXPECT_EQ(host.finishRowBuffer, host.leaveRowBufferNull ? nullptr : host.rowBuffer.data())
        << what;
    EXPECT_EQ(host.finishColor, host.leaveColorNull ? nullptr : host.color) << what;
    // Compared with the count at prepare and not with zero, so handles opened elsewhere do not
    // matter.
    EXPECT_EQ(host.handlesAtFinish, host.handlesAtPrepare) << what << ": file still open at finish";
    EXPECT_FALSE(host.fileAtPrepare) << what << ": the file existed before prepare returned";
}

TEST(FltSave, TenByTwoExample) {
#ifdef _WIN32
    // Here a backslash separates folders too, and no file name holds ':'.
    SaveRun run(u"dir\\my pic.xbm");
    std::filesystem::create_directory(run.folder() + "/dir");
#else
    // Here the whole string is one file name, because only '/' separates folders on these systems.
    // The identifier still starts after the last backslash.
    SaveRun run(u"C:\\dir\\my pic.xbm");
#endif
    run.host.image(10, 2);
    // Assigned after image(), which refills the rows and sizes the buffer. Ten pixels are two
    // bytes, and the bits are reversed in the text: 0x80 and 0x40 become 0x01 and 0x02, 0xC0
    // becomes 0x03.
    run.host.rows = {{0x80, 0x40}, {0xFF, 0xC0}};
    run.host.color[FLT_COLOR_RECORD_GREY_OFFSET] = 200;
    Ledger ledger;
    ASSERT_EQ(run.save(), FLT_SUCCESS);
    // The text is spelled out in full here, while the other tests build it with headerText and
    // rowText.
    EXPECT_EQ(run.text(),
              "#define my_pic_xbm_width 10 \n"
              "#define my_pic_xbm_height 2 \n"
              "static unsigned char my_pic_xbm_bits[] = { \n"
              " 0x01 , 0x02 ,\n"
              " 0xff , 0x03 }; \n");
    EXPECT_EQ(run.host.asked, (std::vector<int32_t>{0, 1}));
    expectFinishedOnce(run, "10 x 2 example");
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(FltSave, InversionFollowsTheColourRecord) {
    // 126 and 127 are the two sides of the limit: 126 inverts the pixels and 127 does not.
    for (const int grey : {0, 1, 126, 127, 128, 200, 255}) {
        SaveRun run;
        run.host.image(10, 2);
        run.host.rows = {{0x80, 0x40}, {0xFF, 0xC0}};
        run.host.color[FLT_COLOR_RECORD_GREY_OFFSET] = static_cast<uint8_t>(grey);
        Ledger ledger;
        ASSERT_EQ(run.save(), FLT_SUCCESS) << "grey " << grey;
        const bool invert = grey < 127;
        const std::string want = headerText("image_xbm", 10, 2) +
                                 rowText(run.host.rows[0], invert, false) +
                                 rowText(run.host.rows[1], invert, true);
        EXPECT_EQ(run.text(), want) << "grey " << grey;
        expectFinishedOnce(run, "grey " + std::to_string(grey));
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Rows are asked for and written in the order the source orientation gives; the work
// orientation says whether the lines run along the height or along the width.
TEST(FltSave, RowsFollowTheOrientations) {
    // Only source orientation 1 goes forward; the others tried, 0 included, go from the last row
    // to the first. Work orientations 4 and 9 lie just outside 5 to 8 and keep 3 lines, while 5 to
    // 8 give 16. The order does not depend on the work orientation.
    const struct {
        int32_t sourceOrientation;
        int32_t workOrientation;
        int32_t width;
        bool forward;
    } cases[] = {{1, 1, 12, true},  {0, 1, 12, false}, {2, 1, 12, false}, {4, 1, 12, false},
                 {5, 1, 12, false}, {8, 1, 12, false}, {1, 4, 16, true},  {1, 5, 16, true},
                 {1, 6, 16, true},  {1, 7, 16, true},  {1, 8, 16, true},  {1, 9, 16, true}};
    for (const auto& c : cases) {
        const std::string what = "source orientation " + std::to_string(c.sourceOrientation) +
                                 ", work orientation " + std::to_string(c.workOrientation);
        SaveRun run;
        run.host.source.orientation = c.sourceOrientation;
        run.host.image(c.width, 3, c.workOrientation);
        Ledger ledger;
        ASSERT_EQ(run.save(), FLT_SUCCESS) << what;
        // The same rule as in Host::image; the two have to change together.
        const int32_t lines = c.workOrientation >= 5 && c.workOrientation <= 8 ? c.width : 3;
        std::vector<int32_t> order;
        // Backward with three lines gives 2, 1, 0, so the closing brace is then expected after row
        // 0.
        for (int32_t i = 0; i < lines; ++i) order.push_back(c.forward ? i : lines - 1 - i);
        EXPECT_EQ(run.host.asked, order) << what;
        // Rows are written in the order asked; the closing follows the last one written.
        std::string want = headerText("image_xbm", c.width, 3);
        for (size_t i = 0; i < order.size(); ++i) {
            want +=
                rowText(run.host.rows[static_cast<size_t>(order[i])], false, i + 1 == order.size());
        }
        EXPECT_EQ(run.text(), want) << what;
        expectFinishedOnce(run, what);
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltSave, EmptyImages) {
    // With no rows the text ends after the header, without a closing brace. Two rows of no bytes
    // still write their line ends: a line feed for the first and the closing for the second.
    const struct {
        int32_t width;
        int32_t height;
        std::string rows;
    } cases[] = {{10, 0, ""}, {0, 0, ""}, {0, 2, "\n}; \n"}};
    for (const auto& c : cases) {
        // Forward and backward order must give the same text, since the rows hold no bytes.
        for (const int32_t orientation : {1, 0}) {
            SaveRun run;
            run.host.source.orientation = orientation;
            run.host.image(c.width, c.height);
            Ledger ledger;
            EXPECT_EQ(run.save(), FLT_SUCCESS) << c.width << " x " << c.height;
            EXPECT_EQ(run.text(), headerText("image_xbm", c.width, c.height) + c.rows)
                << c.width << " x " << c.height << ", source orientation " << orientation;
            expectFinishedOnce(run, std::to_string(c.width) + " x " + std::to_string(c.height));
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

TEST(FltSave, OverwritesALargerFileCompletely) {
    SaveRun run;
    {
        // The enclosing block destroys the stream, which flushes and closes it before the size is
        // checked and the save opens the same file.
        std::ofstream old(run.host.path, std::ios::binary);
        old << std::string(5000, 'x');
    }
    ASSERT_EQ(std::filesystem::file_size(run.host.path), 5000u);
    run.host.image(8, 1);
    Ledger ledger;
    ASSERT_EQ(run.save(), FLT_SUCCESS);
    EXPECT_EQ(run.text(), headerText("image_xbm", 8, 1) + rowText(run.host.rows[0], false, true));
    // expectFinishedOnce does not fit here: it requires that no file existed when prepare ran, and
    // this one was there from the start.
    EXPECT_EQ(run.host.finishCalls, 1);
    EXPECT_LEDGER_BALANCED(ledger);
}

// ---------------------------------------------------------------------------------------------
// Identifiers

struct NameCase {
    const char* what;
    std::u16string leaf;  // under the scratch folder; '/' makes real folders
    std::string id;
};

TEST(FltSave, IdentifierFromTheFileName) {
    // Two folders of 200 units plus separators come to 402 units before the file name starts. The
    // length limit on identifiers applies to the last component alone.
    const std::u16string longFolder =
        std::u16string(200, u'd') + u"/" + std::u16string(200, u'e') + u"/";
    const NameCase cases[] = {
        {"space and dot", u"my pic.xbm", "my_pic_xbm"},
        {"backslash folders", u"C:\\dir\\my pic.xbm", "my_pic_xbm"},
        {"slash folders", u"sub/pic.xbm", "pic_xbm"},
        {"both separators", u"sub/a\\b.xbm", "b_xbm"},
        {"two dots", u"pic.old.xbm", "pic_old_xbm"},
        {"every other byte", u"a-b+c{d}#e,f;g\"h'.xbm", "a_b_c_d__e_f_g_h__xbm"},
        {"letters, digits, underscore stay", u"Az_09.XBM", "Az_09_XBM"},
        {"a leading digit gets a _ in front", u"9 lives.xbm", "_9_lives_xbm"},
        {"a name of a digit", u"1.xbm", "_1_xbm"},
        {"a digit after the first byte stays", u"a1.xbm", "a1_xbm"},
        {"a name with 'short'", u"shortcut.xbm", "shortcut_xbm"},
        {"a unit up to 255 is a byte", u"caf\u00e9.xbm", "caf__xbm"},
        {"a unit above 255 empties it", u"\u65e5\u672c.xbm", ""},
        {"a unit above 255 in a long name", std::u16string(u"\u65e5").append(230, u'a'), ""},
        {"a unit above 255 in a folder does not", u"\u65e5\u672c/pic.xbm", "pic_xbm"},
        {"a name ending with a backslash", u"x\\", ""},
        {"the longest component", std::u16string(FLT_IDENTIFIER_MAX, u'a'),
         std::string(FLT_IDENTIFIER_MAX, 'a')},
        {"a path longer than 260 units", longFolder + u"pic.xbm", "pic_xbm"},
    };
    for (const auto& c : cases) {
        SaveRun run(c.leaf);
#ifdef _WIN32
        // Here a backslash separates folders too, and no file name holds ':' or '"'.
        if (c.leaf.find_first_of(u":\"") != std::u16string::npos ||
            (!c.leaf.empty() && c.leaf.back() == u'\\')) {
            continue;
        }
        const auto slash = c.leaf.find_last_of(u"/\\");
#else
        const auto slash = c.leaf.rfind(u'/');
#endif
        // The folders must exist before the save, which answers FLT_ERR_OPEN for a folder that is
        // not there.
        if (slash != std::u16string::npos) {
            std::filesystem::create_directories(
                xbmtest::fsPath(xbmtest::cat(run.folder(), "/", utf8(c.leaf.substr(0, slash)))));
        }
        run.host.image(8, 1);
        Ledger ledger;
        const std::string name = xbmtest::cat(c.what, " ", show(utf8(c.leaf), 60));
        ASSERT_EQ(run.save(), FLT_SUCCESS) << name;
        EXPECT_EQ(run.text(), headerText(c.id, 8, 1) + rowText(run.host.rows[0], false, true))
            << name;
        expectFinishedOnce(run, name);
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltSave, IdentifierTooLongIsRefusedBeforePrepare) {
    // The '_' before a leading digit counts.
    const std::u16string names[] = {std::u16string(FLT_IDENTIFIER_MAX + 1, u'a'),
                                    u"1" + std::u16string(FLT_IDENTIFIER_MAX - 1, u'a')};
    for (const std::u16string& leaf : names) {
        // Depth 8 is refused as well, but the wanted code is still FLT_ERR_TEXT: the identifier is
        // checked before the depth.
        for (const int32_t depth : {1, 8}) {
            SaveRun run(leaf);
            run.request.bitsPerPixel = depth;
            run.host.image(8, 1);
            Ledger ledger;
            EXPECT_EQ(run.save(), FLT_ERR_TEXT) << "222 bytes, depth " << depth;
            EXPECT_EQ(run.host.prepareCalls, 0);
            EXPECT_EQ(run.host.finishCalls, 0);
            EXPECT_TRUE(run.folderEmpty()) << "a file was created";
            EXPECT_LEDGER_BALANCED(ledger);
        }
    }
}

// Our own file named with "short" reads back as 8-bit data with the same pixels.
TEST(FltSave, ShortInTheNameReadsBackAsChar) {
    // The name puts the word "short" into the header's identifiers, where a reader that looks for
    // the type by that word alone would take the data for 16-bit.
    SaveRun run(u"shortcut.xbm");
    run.host.image(12, 3);
    Ledger ledger;
    ASSERT_EQ(run.save(), FLT_SUCCESS);
    const std::u16string name = xbmtest::wide(run.host.path);
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    ASSERT_GE(handle, 0);
    xbm::XbmHeader header{};
    EXPECT_EQ(xbm::xbmReadHeader(handle, &header), FLT_SUCCESS);
    EXPECT_EQ(header.isCharData, 1);
    EXPECT_EQ(header.width, 12);
    EXPECT_EQ(header.height, 3);
    // xbmReadRow decodes from the current position, so the handle is moved to the start of the
    // values first.
    ASSERT_EQ(QuarnelSeek(handle, static_cast<int32_t>(header.dataOffset), 0, QUARNEL_SEEK_START),
              header.dataOffset);
    for (size_t y = 0; y < 3; ++y) {
        uint8_t row[2] = {};
        ASSERT_EQ(xbm::xbmReadRow(handle, &header, row, 2), FLT_SUCCESS);
        // Saving reverses the bits of each byte and reading reverses them again, so the host's
        // original bytes must come back. Twelve pixels fill two bytes a row.
        EXPECT_EQ(std::vector<uint8_t>(row, row + 2), run.host.rows[y]) << "row " << y;
    }
    // Closed before the ledger is checked, since the handle was opened after the ledger started.
    QuarnelClose(handle);
    EXPECT_LEDGER_BALANCED(ledger);
}

// ---------------------------------------------------------------------------------------------
// Refusals and failures

TEST(FltSave, DepthOtherThanOneIsRefusedBeforePrepare) {
    for (const int32_t depth : {0, 2, 4, 8, 24, 32, -1}) {
        SaveRun run;
        run.request.bitsPerPixel = depth;
        run.host.image(8, 1);
        Ledger ledger;
        EXPECT_EQ(run.save(), FLT_ERR_BITS_PER_PIXEL) << "depth " << depth;
        EXPECT_EQ(run.host.prepareCalls, 0) << "depth " << depth;
        // finish is paired with prepare: a refusal before prepare must call neither.
        EXPECT_EQ(run.host.finishCalls, 0) << "depth " << depth;
        EXPECT_FALSE(run.fileExists()) << "depth " << depth;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltSave, MissingArgumentsAreRefusedFirst) {
    Ledger ledger;
    EXPECT_EQ(fltSave(nullptr), FLT_ERR_NULL_REQUEST);
    // The last two cases pin the order of the checks: a null file name is reported before a null
    // bitmap, and a null callback before a wrong depth.
    const struct {
        const char* what;
        void (*spoil)(SaveRequest&);
        int32_t want;
    } cases[] = {
        {"no file name", [](SaveRequest& r) { r.fileName = nullptr; }, FLT_ERR_NO_FILE_NAME},
        {"no bitmap", [](SaveRequest& r) { r.bitmap = nullptr; }, FLT_ERR_NULL_REQUEST},
        {"no prepare", [](SaveRequest& r) { r.prepare = nullptr; }, FLT_ERR_NULL_REQUEST},
        {"no getRow", [](SaveRequest& r) { r.getRow = nullptr; }, FLT_ERR_NULL_REQUEST},
        {"no finish", [](SaveRequest& r) { r.finish = nullptr; }, FLT_ERR_NULL_REQUEST},
        {"no name, no bitmap",
         [](SaveRequest& r) {
             r.fileName = nullptr;
             r.bitmap = nullptr;
         },
         FLT_ERR_NO_FILE_NAME},
        {"no finish, depth 8",
         [](SaveRequest& r) {
             r.finish = nullptr;
             r.bitsPerPixel = 8;
         },
         FLT_ERR_NULL_REQUEST},
    };
    for (const auto& c : cases) {
        SaveRun run;
        run.host.image(8, 1);
        // Applied last, so exactly the named arguments are spoiled in a request that is otherwise
        // complete.
        c.spoil(run.request);
        EXPECT_EQ(run.save(), c.want) << c.what;
        EXPECT_EQ(run.host.prepareCalls + run.host.getRowCalls + run.host.finishCalls, 0) << c.what;
        EXPECT_FALSE(run.fileExists()) << c.what;
    }
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(FltSave, CallbackFailures) {
    const struct {
        const char* what;
        int32_t prepareResult;
        int32_t failRowAt;
        int32_t failRowWith;
        int32_t orientation;
        bool fileWanted;
        // In the order written, not by index: a backward save of three rows that fails at row 0
        // has already written rows 2 and 1.
        std::vector<size_t> rowsWritten;  // in order
    } cases[] = {
        {"prepare returns 0", 0, -1, 0, 1, false, {}},
        {"prepare returns -77", -77, -1, 0, 1, false, {}},
        {"prepare returns 2", 2, -1, 0, 1, false, {}},
        {"getRow fails at row 0", FLT_SUCCESS, 0, 0, 1, true, {}},
        {"getRow fails at row 1", FLT_SUCCESS, 1, -5, 1, true, {0}},
        {"getRow fails at the last row", FLT_SUCCESS, 2, 77, 1, true, {0, 1}},
        {"getRow fails at row 0, backward", FLT_SUCCESS, 0, -9, 0, true, {2, 1}},
    };
    for (const auto& c : cases) {
        SaveRun run;
        run.host.source.orientation = c.orientation;
        run.host.image(16, 3);
        run.host.prepareResult = c.prepareResult;
        run.host.failRowAt = c.failRowAt;
        run.host.failRowWith = c.failRowWith;
        Ledger ledger;
        // The callback's own result comes back unchanged, even when it is 0 or positive. Anything
        // but FLT_SUCCESS counts as a failure, and 0 is one of those values.
        const int32_t want = c.prepareResult != FLT_SUCCESS ? c.prepareResult : c.failRowWith;
        EXPECT_EQ(run.save(), want) << c.what;
        expectFinishedOnce(run, c.what);
        EXPECT_EQ(run.fileExists(), c.fileWanted) << c.what;
        if (c.fileWanted) {
            std::string text = headerText("image_xbm", 16, 3);
            // The last argument stays false because no closing is written after a failure; the
            // file remains and ends with the last complete row.
            for (const size_t y : c.rowsWritten) text += rowText(run.host.rows[y], false, false);
            EXPECT_EQ(run.text(), text) << c.what << ": the text written before the failure";
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltSave, PrepareLeavingARecordUnsetIsRefusedBeforeTheOpen) {
    const struct {
        const char* what;
        bool work;
        bool rowBuffer;
        bool color;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"no work bitmap", true, false, false, 8, 1},
        {"no row buffer", false, true, false, 8, 1},
        {"no colour record", false, false, true, 8, 1},
        {"nothing set", true, true, true, 8, 1},
        {"negative height", false, false, false, 8, -1},
        {"negative width", false, false, false, -8, 1},
    };
    // prepare reports success in all of these cases, so the save itself has to notice that the
    // outputs cannot be used, and it still owes the call to finish.
    for (const auto& c : cases) {
        SaveRun run;
        run.host.image(8, 1);
        // Set directly after image(8, 1), so the rows and the buffer stay usable and a negative
        // size is the only thing wrong in its case.
        run.host.work.width = c.width;
        run.host.work.height = c.height;
        run.host.leaveWorkNull = c.work;
        run.host.leaveRowBufferNull = c.rowBuffer;
        run.host.leaveColorNull = c.color;
        Ledger ledger;
        EXPECT_EQ(run.save(), FLT_ERR_BUFFER) << c.what;
        expectFinishedOnce(run, c.what);
        EXPECT_EQ(run.host.getRowCalls, 0) << c.what;
        EXPECT_FALSE(run.fileExists()) << c.what << ": a file was created";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(FltSave, OpenFailure) {
    SaveRun run(u"no/such/folder/a.xbm");
    run.host.image(8, 1);
    Ledger ledger;
    // The open comes after prepare, so this failure must still be followed by finish, although no
    // row was asked for.
    EXPECT_EQ(run.save(), FLT_ERR_OPEN);
    expectFinishedOnce(run, "missing folder");
    EXPECT_EQ(run.host.getRowCalls, 0);
    EXPECT_LEDGER_BALANCED(ledger);
}

// Fails each allocation, open, seek and write of a complete save in turn.
TEST(FltSave, EveryKernelFailureGivesItsCode) {
    const struct {
        QuarnelOperation operation;
        int32_t code;
        bool made = true;  // the open leaves the emptied file at its start: the save never seeks
    } operations[] = {{QUARNEL_OP_ALLOC, FLT_ERR_NO_WORK_MEMORY},
                      {QUARNEL_OP_OPEN, FLT_ERR_OPEN},
                      {QUARNEL_OP_SEEK, FLT_ERR_SEEK, false},
                      {QUARNEL_OP_WRITE, FLT_ERR_WRITE}};
    struct Saved {
        int32_t rc;
        std::unique_ptr<SaveRun> run;  // the host keeps its own address
    };
    // Hands back the whole run together with the code, because the checks need its host record and
    // the file in its scratch folder.
    const auto attempt = [](xbmtest::FaultPlan& plan) {
        auto run = std::make_unique<SaveRun>();
        // 1200 pixels are 150 bytes a row, and at seven characters for an entry such as " 0x01 ,"
        // that makes 1050 characters of text.
        run->host.image(1200, 3);  // rows wider than one work buffer
        const int32_t rc = plan([&] { return run->save(); });
        return Saved{rc, std::move(run)};
    };
    for (const auto& op : operations) {
        xbmtest::FaultSweep sweep("a 1200 x 3 save", op.operation);
        // The run without a fault supplies the complete text against which the partial files are
        // compared.
        const Saved clean = sweep.intact(attempt);
        ASSERT_EQ(clean.rc, FLT_SUCCESS);
        const std::string whole = clean.run->text();
        if (!op.made) {
            // An operation the save never makes cannot be failed in turn, so the test only holds
            // its count at zero and moves on.
            EXPECT_EQ(sweep.intactCalls(), 0) << xbmtest::kindName(op.operation);
            continue;
        }
        // Without this check a sweep with nothing to fail would pass without testing anything.
        ASSERT_GT(sweep.intactCalls(), 0) << xbmtest::kindName(op.operation);
        sweep.failEach(attempt, [&](const Saved& saved, const xbmtest::FaultStep& step) {
            EXPECT_EQ(saved.rc, op.code) << step.what;
            // Requires one prepare call as well, so the save may not allocate or open anything
            // before prepare: a fault there would end it too early.
            expectFinishedOnce(*saved.run, step.what);
            // Whether a file is left depends on which call failed, so its content is checked only
            // if it exists.
            if (saved.run->fileExists()) {
                const std::string text = saved.run->text();
                // Output is written strictly in order, so whatever reached the file must match the
                // start of the complete text.
                EXPECT_EQ(text, whole.substr(0, text.size()))
                    << step.what << ": not a prefix of the file";
                // Strictly shorter: a save that reports a failure must not leave a file that looks
                // complete.
                EXPECT_LT(text.size(), whole.size()) << step.what;
            }
        });
    }
}

}  // namespace
