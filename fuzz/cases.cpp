/*
 * Turns bytes into calls of the filter module's fltInfo, fltLoad and fltSave and checks what comes
 * back. probe(), load() and save() act as the host: they build the requests, answer the callbacks
 * and report the first broken rule. probeCase() and loadCase() hold the results against the plain
 * reader in namespace reference, saveCase() against the text that xbmText() lays out. An empty
 * string means that the rules held, other text names a broken one, and enforce() aborts on it. The
 * save checks need a scratch folder without leftovers, so emptyScratch() follows a save.
 */
#include "fuzz_cases.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "xbm/xbm.h"
#include "xbmfilter/filter.h"
#include "xbmfilter/quarnel_testing.h"

namespace xbmfuzz {
namespace {

// Bounds that keep one case's memory and time small whatever sizes the bytes ask for.
constexpr uint32_t kMaxRowBytes = 1u << 16;
// Loaded images with more bytes of rows than this are not saved again by loadCase().
constexpr size_t kMaxRoundTripBytes = 1u << 20;
// load() puts this tag in its request, and recordRow() expects it back unchanged with the rows.
constexpr int32_t kRowTag = 0x5EED;

// Owns the work folder: made with its subfolder on construction, removed with its contents on
// destruction. The one instance is the static in scratchFolder(), so a process that ends in
// abort() leaves the folder and its last files in place.
class Scratch {
public:
    Scratch() {
#ifdef _WIN32
        // No mkdtemp here: a folder named after the process, made afresh.
        const auto base = std::filesystem::temp_directory_path();
        // create_directory() gives false for a folder that exists as well as for a failure, so
        // either moves on to the next number until attempt 1000 gives up. The folder taken is
        // therefore one made here, not one left by an earlier process with the same id.
        for (int attempt = 0;; ++attempt) {
            const auto candidate =
                base / ("xbm-fuzz-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
            std::error_code failed;
            if (std::filesystem::create_directory(candidate, failed)) {
                path_ = candidate.string();
                break;
            }
            if (attempt == 1000) {
                std::fprintf(stderr, "xbm-fuzz: no scratch folder in %s\n", base.string().c_str());
                std::abort();
            }
        }
#else
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/xbm-fuzz-XXXXXX";
        // mkdtemp() writes the name it chose over the six X, so pattern holds the real path
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("xbm-fuzz: mkdtemp");
            std::abort();
        }
        path_ = pattern;
#endif
        // loadCase() saves its round trip in this subfolder, and a fuzzed name with a slash may
        // lead into it. emptyScratch() clears it but leaves it standing.
        std::filesystem::create_directory(path_ + "/d");
    }
    ~Scratch() {
        // The overload with an error code does not throw, which in a destructor would end the
        // process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string describe(std::string_view what, int64_t have, int64_t want) {
    return std::string(what) + ": have " + std::to_string(have) + ", want " + std::to_string(want);
}

// A move by 0 from the current position leaves the file where it is and gives that position.
int64_t positionOf(int32_t handle) { return QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_CURRENT); }

// The kernel call takes the position as two signed halves. Going through unsigned types keeps the
// bits: 0x180000000 is passed as INT32_MIN for the low half and 1 for the high one.
void seekTo(int32_t handle, int64_t position) {
    (void)QuarnelSeek(handle, static_cast<int32_t>(static_cast<uint32_t>(position)),
                      static_cast<int32_t>(static_cast<uint64_t>(position) >> 32),
                      QUARNEL_SEEK_START);
}

int32_t lineCountOfRecord(const BitmapRecord& bitmap) {
    return lineCountOf(bitmap.width, bitmap.height, bitmap.orientation);
}

// ---- load ------------------------------------------------------------------------------

constexpr int32_t kUnset = 0x7E7E7E7E;

// What recordRow() gets as its user data: the run to log into, the bitmap the callbacks have to
// name, and the row at which to answer stopWith instead of success. A stopAt of -1 matches no row
// of an image.
struct RowLog {
    LoadRun* run;
    BitmapRecord* bitmap;
    int32_t stopAt;
    int32_t stopWith;
};

// Keeps the first rule broken, since later ones may only follow from it.
void breakRule(LoadRun& run, const std::string& what) {
    if (run.broken.empty()) run.broken = what;
}

// The host's row callback during load(). Broken rules are noted in the run and not thrown, because
// the caller is the module; load() looks at them once fltLoad() has returned. run.rows doubles as
// the index expected next, so rows have to come as 0, 1, 2 without a gap or a repeat.
int32_t FLT_CALL recordRow(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                           int32_t rowIndex, int32_t rowCount, int32_t callbackTag) {
    auto* log = static_cast<RowLog*>(userData);
    LoadRun& run = *log->run;
    const int32_t index = rowIndex;
    if (bitmap != log->bitmap) breakRule(run, "the row callback got another bitmap");
    if (rowCount != 1) breakRule(run, describe("row count", rowCount, 1));
    if (callbackTag != kRowTag) breakRule(run, describe("callback tag", callbackTag, kRowTag));
    if (index != run.rows) breakRule(run, describe("row index", index, run.rows));
    if (index >= log->bitmap->height) {
        breakRule(run,
                  describe("row index beyond the bitmap's height", index, log->bitmap->height));
    }
    // load() put sentinels in these fields, so a row delivered before the module set them is
    // caught here.
    if (log->bitmap->orientation != FLT_ORIENTATION_TOP_DOWN || log->bitmap->planes != 2 ||
        log->bitmap->colorModel != 2 || log->bitmap->paletteCount != 2) {
        breakRule(run, "a row was delivered before the bitmap was set up");
    }
    // Nothing above the low four bits may be set, and the bits of FLT_ROW_ALWAYS have to be there
    // in full.
    if ((flags & ~15) != 0 || (flags & FLT_ROW_ALWAYS) != FLT_ROW_ALWAYS) {
        breakRule(run,
                  describe("flags of row " + std::to_string(index) + " beyond 3|4|8", flags, 3));
    }
    const bool first = (flags & FLT_ROW_FIRST) != 0;
    if (first != (index == 0)) {
        breakRule(run,
                  describe("first-row flag of row " + std::to_string(index), first, index == 0));
    }
    const bool last = (flags & FLT_ROW_LAST) != 0;
    // Worked out in 64 bits, as taking 1 from a line count of INT32_MIN would overflow 32.
    const bool atLast =
        static_cast<int64_t>(index) == static_cast<int64_t>(lineCountOfRecord(*log->bitmap)) - 1;
    if (last != atLast) {
        breakRule(run, describe("last-row flag of row " + std::to_string(index), last, atLast));
    }
    if (row == nullptr) {
        breakRule(run, "a null row was delivered");
    } else {
        // Copying reads every byte, so the sanitizers see any byte the module does not own.
        run.pixels.insert(run.pixels.end(), row, row + run.rowBytes);
    }
    // Counted even when the row broke a rule, so that the next index is still held against the
    // right number.
    ++run.rows;
    return index == log->stopAt ? log->stopWith : FLT_SUCCESS;
}

// The fields the load writes, and whether they hold what a two-colour image needs.
bool marked(const BitmapRecord& b) {
    return b.orientation == FLT_ORIENTATION_TOP_DOWN && b.planes == 2 && b.colorModel == 2 &&
           b.paletteCount == 2 && b.palette[0] == 0x00FFFFFFu && b.palette[1] == 0;
}

// True while the fields still hold the sentinels of load(): kUnset in four of them and 0xA5 bytes
// in the palette. load() accepts a bitmap that is marked() or untouched() and reports anything
// between as set up in part.
bool untouched(const BitmapRecord& b) {
    return b.orientation == kUnset && b.planes == kUnset && b.colorModel == kUnset &&
           b.paletteCount == kUnset && b.palette[0] == 0xA5A5A5A5u && b.palette[1] == 0xA5A5A5A5u;
}

// ---- save ------------------------------------------------------------------------------

struct SaveHost {
    // The callbacks reach this record through source.hostData. The plan says how they answer, the
    // run takes what they see, and the request is kept so that finishRows() can compare the
    // address of its convState.
    const SavePlan* plan;
    SaveRun* run;
    SaveRequest* request;
    // The request names source; prepareRows() hands out work, whose size and orientation decide
    // which rows may be asked for.
    BitmapRecord source;
    BitmapRecord work;
    // Exactly one row long and owned by save(), which outlives the call.
    uint8_t* row;
    uint8_t colorRecord[FLT_COLOR_RECORD_SIZE];
    int32_t handlesBefore;
    // What prepareRows() writes to the state. save() makes it differ from the plan's value, so a
    // module that goes on with the old state is noticed in fillRow().
    int32_t stateAfterPrepare;
};

void breakRule(SaveRun& run, const std::string& what) {
    if (run.broken.empty()) run.broken = what;
}

// Works for the source bitmap alone: save() sets hostData there and leaves that of the work bitmap
// null.
SaveHost& hostOf(BitmapRecord* bitmap) { return *static_cast<SaveHost*>(bitmap->hostData); }

// The host's prepare step: checks the arguments, then answers as the plan says, with null pointers
// or a failing result if it asks for them. The outputs are written even when the result is a
// failure, so that finishRows() can check that the same values come back.
int32_t FLT_CALL prepareRows(BitmapRecord* bitmap, BitmapRecord** workBitmap, int32_t one,
                             int32_t* convState, uint8_t** rowBuffer, int32_t alsoOne,
                             int32_t hostValue1, int32_t hostValue2, void** colorRecord) {
    SaveHost& host = hostOf(bitmap);
    SaveRun& run = *host.run;
    const SavePlan& plan = *host.plan;
    if (bitmap != &host.source) breakRule(run, "prepare got another source bitmap");
    if (one != 1 || alsoOne != 1) breakRule(run, "prepare's constant arguments are not 1");
    if (hostValue1 != plan.hostValue1 || hostValue2 != plan.hostValue2) {
        breakRule(run, "prepare got other host values");
    }
    if (run.prepares != 0) breakRule(run, "prepare was called again");
    // The output may be opened only after prepare has agreed; that is what lets checkSave() demand
    // that a refused save leaves no file.
    if (QuarnelOpenHandles() != host.handlesBefore)
        breakRule(run, "the file was open before prepare");
    ++run.prepares;
    if (workBitmap == nullptr || convState == nullptr || rowBuffer == nullptr ||
        colorRecord == nullptr) {
        breakRule(run, "prepare got a null out-pointer");
        return FLT_ERR_BUFFER;
    }
    if (*convState != plan.convState)
        breakRule(run, describe("convState into prepare", *convState, plan.convState));
    *workBitmap = plan.nullWork ? nullptr : &host.work;
    *rowBuffer = plan.nullRowBuffer ? nullptr : host.row;
    *colorRecord = plan.nullColorRecord ? nullptr : host.colorRecord;
    *convState = host.stateAfterPrepare;
    return plan.prepareResult;
}

// The host's getRow step: copies one row of the plan into the row buffer. It checks that the
// module passes on precisely what prepareRows() handed out, and that it asks between prepare and
// finish while the output is open, which shows as one handle more than before the save.
int32_t FLT_CALL fillRow(BitmapRecord* bitmap, BitmapRecord* workBitmap, uint8_t* rowBuffer,
                         int32_t rowIndex, int32_t one, int32_t convState, int32_t hostValue1,
                         int32_t hostValue2, void* colorRecord) {
    SaveHost& host = hostOf(bitmap);
    SaveRun& run = *host.run;
    const SavePlan& plan = *host.plan;
    if (bitmap != &host.source || workBitmap != &host.work || rowBuffer != host.row ||
        colorRecord != host.colorRecord) {
        breakRule(run, "getRow got other records than prepare handed out");
    }
    if (one != 1) breakRule(run, "getRow's constant argument is not 1");
    if (convState != host.stateAfterPrepare) {
        breakRule(run, describe("convState into getRow", convState, host.stateAfterPrepare));
    }
    if (hostValue1 != plan.hostValue1 || hostValue2 != plan.hostValue2) {
        breakRule(run, "getRow got other host values");
    }
    if (run.prepares != 1 || run.finishes != 0) breakRule(run, "getRow outside prepare and finish");
    if (QuarnelOpenHandles() != host.handlesBefore + 1)
        breakRule(run, "getRow while the file is not open");
    // Logged before the range test, so that checkSave() sees the rows in the order asked, a wrong
    // one included.
    run.asked.push_back(rowIndex);
    const int32_t lines = lineCountOf(host.work.width, host.work.height, host.work.orientation);
    if (rowIndex < 0 || rowIndex >= lines) {
        breakRule(run, describe("getRow index outside the image", rowIndex, lines));
        return FLT_ERR_BUFFER;
    }
    const uint32_t rowBytes = rowBytesOf(host.work.width);
    const size_t at = static_cast<size_t>(rowIndex) * rowBytes;
    for (uint32_t i = 0; i < rowBytes; ++i) {
        // Pixels past the end of the plan count as 0, so a short input serves an image of any
        // size. xbmText() and checkSave() fill up in the same way.
        rowBuffer[i] = at + i < plan.pixels.size() ? plan.pixels[at + i] : 0;
    }
    // The buffer is filled even for the row that fails, so a module that writes it out regardless
    // gives a text that checkSave() refuses.
    return rowIndex == plan.failRowAt ? plan.failRowWith : FLT_SUCCESS;
}

// The host's finish step, due once after prepare whether prepare agreed or not, and after the
// output is closed. It gives success even when a rule is broken, since the rule is reported
// through the run.
int32_t FLT_CALL finishRows(BitmapRecord* bitmap, BitmapRecord** workBitmap, int32_t* convState,
                            uint8_t** rowBuffer, void** colorRecord) {
    SaveHost& host = hostOf(bitmap);
    SaveRun& run = *host.run;
    const SavePlan& plan = *host.plan;
    if (bitmap != &host.source) breakRule(run, "finish got another source bitmap");
    if (run.prepares != 1) breakRule(run, "finish without prepare");
    if (run.finishes != 0) breakRule(run, "finish was called again");
    if (QuarnelOpenHandles() != host.handlesBefore)
        breakRule(run, "the file is still open at finish");
    ++run.finishes;
    if (workBitmap == nullptr || rowBuffer == nullptr || colorRecord == nullptr ||
        convState == nullptr) {
        breakRule(run, "finish got a null pointer");
        return FLT_SUCCESS;
    }
    // The address is compared, not the value: the module has to hand over the field of the request
    // itself, not a copy.
    if (convState != &host.request->convState) breakRule(run, "finish got another convState");
    // Where the plan made prepare give a null pointer, finish has to receive that null too.
    if (*workBitmap != (plan.nullWork ? nullptr : &host.work) ||
        *rowBuffer != (plan.nullRowBuffer ? nullptr : host.row) ||
        *colorRecord != (plan.nullColorRecord ? nullptr : host.colorRecord)) {
        breakRule(run, "finish got other records than prepare handed out");
    }
    return FLT_SUCCESS;
}

// ---- bytes to decisions ----------------------------------------------------------------

class Bytes {
public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    // Gives 0 once the input is used up, so an input of any length, even an empty one, settles
    // every decision.
    uint8_t take8() {
        if (at_ >= bytes_.size()) return 0;
        return static_cast<uint8_t>(bytes_[at_++]);
    }
    uint16_t take16() {
        // Taken in a statement of its own, because the order of two calls within one expression is
        // not fixed. The bytes 34 12, in hex, give 0x1234.
        const uint8_t low = take8();
        return static_cast<uint16_t>(low | (take8() << 8));
    }
    [[nodiscard]] std::string_view rest() const {
        return bytes_.substr(std::min(at_, bytes_.size()));
    }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

// Bytes that matter to the identifier and to the file system, weighted towards the odd ones.
constexpr char16_t kNameUnits[] =
    u"abcxyzABCXYZ0189_ .-\\/{}#\"'*?:;,~\t"
    u"\x00e9\x00ff\x0080\x0001\x007f\x0100\x20ac\xd800\xdc00\xfffe";

// Makes a file name in the scratch folder: one byte for the length, then the units. A length byte
// of 255 adds a second byte, which allows up to 510 units. A pick below 0xF0 chooses from
// kNameUnits, a higher one takes the next two bytes as a raw unit.
std::u16string fuzzedName(Bytes& bytes) {
    uint32_t length = bytes.take8();
    if (length == 255) length += bytes.take8();
    std::u16string component;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t pick = bytes.take8();
        // The literal ends in a zero unit, which is left out here.
        constexpr size_t kinds = sizeof kNameUnits / sizeof kNameUnits[0] - 1;
        if (pick < 0xF0) {
            component += kNameUnits[pick % kinds];
        } else {
            const uint16_t raw = bytes.take16();
            // A zero unit is dropped, as it would end the name early where it is passed on as a C
            // string.
            if (raw != 0) component += static_cast<char16_t>(raw);
        }
    }
    // No path may climb out of the work folder.
    size_t segment = 0;
    // Runs one step past the end so that the last segment is tested as well: "a/.." becomes
    // "a/_.".
    for (size_t i = 0; i <= component.size(); ++i) {
        if (i == component.size() || component[i] == u'/') {
            const std::u16string_view part(component.data() + segment, i - segment);
            if (part == u"..") component[segment] = u'_';
            segment = i + 1;
        }
    }
    return widen(scratchFolder() + "/") + component;
}

// Repeated entries weight the choice: 1 is drawn in three cases of eleven. For 5 to 8,
// lineCountOf() counts the rows along the width; 0, -1 and 9 test values outside 1 to 8.
constexpr int32_t kWorkOrientations[] = {1, 1, 1, 2, 5, 6, 7, 8, 0, -1, 9};
constexpr int32_t kSourceOrientations[] = {1, 1, 0, 2, 5, -7};
constexpr int32_t kHostValues[] = {0, 2, -9, -34, 1000000, INT32_MIN, INT32_MAX, -1};

// Turns the next bytes into a plan. The fields are read in a fixed order, so a change to one input
// byte mostly changes one decision and leaves the others alone.
SavePlan fuzzedPlan(Bytes& bytes) {
    SavePlan plan;
    const uint8_t depth = bytes.take8();
    // Bytes below 0xF0 give a depth of 1; 0xF0 to 0xFF give -4 to 11, since the other depths all
    // end in the same early refusal.
    plan.bitsPerPixel = depth < 0xF0 ? 1 : static_cast<int32_t>(depth & 0x0F) - 4;
    // Widths run from -8 to 1207 and heights from -2 to 37, so empty and negative sizes come up
    // too.
    plan.width = static_cast<int32_t>(bytes.take16() % 1216) - 8;
    plan.height = static_cast<int32_t>(bytes.take8() % 40) - 2;
    plan.workOrientation = kWorkOrientations[bytes.take8() % std::size(kWorkOrientations)];
    // Rows along the width: keep the image small.
    if (plan.workOrientation >= 5 && plan.workOrientation <= 8 && plan.width > 64) {
        // A width of 100 becomes 36; with 64 itself left alone, such an image has 64 rows at most.
        plan.width %= 64;
    }
    plan.sourceOrientation = kSourceOrientations[bytes.take8() % std::size(kSourceOrientations)];
    plan.grey = bytes.take8();
    plan.convState = static_cast<int32_t>(bytes.take16()) - 0x8000;
    plan.hostValue1 = bytes.take8();
    plan.hostValue2 = -static_cast<int32_t>(bytes.take8());
    // Values below 200 leave the plan plain. The ranges above do not overlap, so a plan gets one
    // quirk at most: a failing prepare, one of three null pointers, or a failing row.
    const uint8_t quirk = bytes.take8();
    const int32_t value = kHostValues[bytes.take8() % std::size(kHostValues)];
    if (quirk >= 200 && quirk < 210) plan.prepareResult = value == 1 ? 0 : value;
    if (quirk >= 210 && quirk < 215) plan.nullWork = true;
    if (quirk >= 215 && quirk < 220) plan.nullRowBuffer = true;
    if (quirk >= 220 && quirk < 225) plan.nullColorRecord = true;
    if (quirk >= 225) {
        // The row may lie past the end of the image, in which case none fails; checkSave()
        // therefore looks it up in the row order.
        plan.failRowAt = bytes.take8() % 48;
        plan.failRowWith = value;
    }
    return plan;
}

}  // namespace

// ---- shared helpers --------------------------------------------------------------------

const std::string& scratchFolder() {
    // Made at the first call and kept until the process ends, so all cases share one folder.
    static const Scratch scratch;
    return scratch.path();
}

// Puts the bytes in a work file, replacing what an earlier case left there. A failed write aborts
// at once instead of returning words, so trouble on the host's side does not read as a rule the
// module broke.
std::string writeScratch(std::string_view name, std::string_view bytes) {
    const std::string path = scratchFolder() + "/" + std::string(name);
#ifdef _WIN32
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::perror("xbm-fuzz: cannot write a work file");
        std::abort();
    }
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("xbm-fuzz: cannot write a work file");
        std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than it was offered, so the loop goes on behind those
        // already written.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror("xbm-fuzz: cannot write a work file");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
#endif
    return path;
}

// Removes what a save left behind. The subfolder loses its contents but stays, and input.xbm stays
// too, since writeScratch() overwrites it in the next case that needs it.
void emptyScratch() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ignored)) {
        if (entry.path().filename() == "input.xbm") continue;
        if (entry.path().filename() == "d") {
            for (const auto& inner : std::filesystem::directory_iterator(entry.path(), ignored)) {
                std::filesystem::remove_all(inner.path(), ignored);
            }
            continue;
        }
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// Passes over input.xbm and an empty subfolder, the two things that emptyScratch() keeps. Without
// these exceptions a save that left nothing would be reported.
bool scratchIsEmpty() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ignored)) {
        if (entry.path().filename() == "input.xbm") continue;
        if (entry.path().filename() == "d" && std::filesystem::is_empty(entry.path(), ignored)) {
            continue;
        }
        return false;
    }
    return true;
}

std::u16string widen(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    // Goes through unsigned char: where char is signed, the byte 0xE9 would otherwise become
    // 0xFFE9.
    for (const char c : bytes) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

// Opens the name by the same kernel call as probe(), so the name needs no translation to a path of
// the system. False means that it could not be opened and leaves bytes alone; a read that fails
// later ends the text like the end of the file, and the comparison in checkSave() then finds it
// short.
bool readThroughKernel(const std::u16string& name, std::string& bytes) {
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    if (handle < 0) return false;
    bytes.clear();
    char buffer[4096];
    for (;;) {
        const int32_t n = QuarnelRead(handle, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    QuarnelClose(handle);
    return true;
}

// The results that fltInfo and fltLoad may give of their own accord. load() lets one more through,
// the code with which the row callback stopped it.
bool listedCode(int32_t rc) {
    switch (rc) {
        case FLT_SUCCESS:
        case FLT_ERR_NO_MEMORY:
        case FLT_ERR_NO_WORK_MEMORY:
        case FLT_ERR_SEEK:
        case FLT_ERR_WRITE:
        case FLT_ERR_READ:
        case FLT_ERR_NO_FILE_NAME:
        case FLT_ERR_FORMAT:
        case FLT_ERR_OPEN:
        case FLT_ERR_NULL_REQUEST:
        case FLT_ERR_BITS_PER_PIXEL:
        case FLT_ERR_BUFFER:
        case FLT_ERR_TEXT:
            return true;
        default:
            return false;
    }
}

// Says which inputs the probe has to turn away as drawings: those whose first token is 999, or 0
// followed by "section" in either case. "  0\nSECTION" is one, "0 width" is not.
bool looksLikeDxf(std::string_view firstBytes) {
    // The probe sees its buffer as C text: up to the first NUL byte.
    const std::string_view text = firstBytes.substr(0, firstBytes.find('\0'));
    const auto isDelimiter = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::array<std::string, 2> tokens;
    size_t count = 0;
    size_t i = 0;
    while (count < tokens.size()) {
        while (i < text.size() && isDelimiter(text[i])) ++i;
        if (i == text.size()) break;
        const size_t start = i;
        while (i < text.size() && !isDelimiter(text[i])) ++i;
        for (size_t k = start; k < i; ++k) {
            const char c = text[k];
            tokens[count] += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        ++count;
    }
    if (count == 0) return false;
    if (tokens[0] == "999") return true;
    return tokens[0] == "0" && count == 2 && tokens[1] == "section";
}

// A width of 9 gives 2 bytes, and a width of 0 or less gives none. The sum is unsigned, as a width
// near INT32_MAX would overflow a signed one.
uint32_t rowBytesOf(int32_t width) {
    return width <= 0 ? 0u : (static_cast<uint32_t>(width) + 7u) / 8u;
}

// Mirrors the bits, because XBM keeps the leftmost pixel in the lowest bit and the rows here keep
// it in the highest. 0x0B becomes 0xD0, and a second call gives 0x0B again.
uint8_t reversed(uint8_t byte) {
    uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((byte >> bit) & 1) out = static_cast<uint8_t>(out | (0x80u >> bit));
    }
    return out;
}

// Notes the counts of live blocks and open handles, which leaks() compares later. It has to be
// made right before the module is called, after the host has opened its own handles, or those
// would count as leaks.
Ledger::Ledger() : blocks_(QuarnelLiveBlocks()), handles_(QuarnelOpenHandles()) {}

std::string Ledger::leaks() const {
    std::string what;
    // Any difference counts, so a block or handle of the host's that the module released is
    // reported as well as one it kept.
    if (QuarnelLiveBlocks() != blocks_)
        what += describe("live blocks", QuarnelLiveBlocks(), blocks_);
    if (QuarnelOpenHandles() != handles_) {
        if (!what.empty()) what += "; ";
        what += describe("open handles", QuarnelOpenHandles(), handles_);
    }
    return what;
}

// For orientations 5 to 8 the rows run along the width, so an image of 20 x 7 has 20 lines.
int32_t lineCountOf(int32_t width, int32_t height, int32_t orientation) {
    return orientation >= 5 && orientation <= 8 ? width : height;
}

// ---- probe -----------------------------------------------------------------------------

std::string probe(const std::u16string& name, int64_t entry, ProbeRun& run) {
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    if (handle < 0) return "the host cannot open its work file";
    // The position is the caller's choice, so that a module which reads from wherever the handle
    // stands is found out.
    seekTo(handle, entry);
    FileInfo sentinel;
    // The whole record is filled and copied as bytes, since it is compared as bytes below and
    // assigning it member by member need not carry padding over.
    std::memset(&sentinel, 0x5A, sizeof sentinel);
    std::memcpy(&run.info, &sentinel, sizeof sentinel);
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &run.info;
    const Ledger ledger;
    run.rc = fltInfo(&request);
    std::string broken = ledger.leaks();
    // Asked before the handle is closed; probeCase() checks where the probe left the file.
    run.position = positionOf(handle);
    QuarnelClose(handle);
    if (!broken.empty()) return "fltInfo: " + broken;
    if (!listedCode(run.rc)) return describe("fltInfo gave an unlisted result", run.rc, 1);

    // Starts as the sentinel, so a failed probe has to leave the record untouched. After a success
    // the named fields are set as they should be, and all other bytes still have to hold 0x5A.
    FileInfo want;
    std::memcpy(&want, &sentinel, sizeof want);
    if (run.rc == FLT_SUCCESS) {
        if (run.info.width <= 0 || run.info.height <= 0) {
            return "fltInfo accepted an image of " + std::to_string(run.info.width) + " x " +
                   std::to_string(run.info.height);
        }
        want.format = FLT_FORMAT_XBM;
        // Taken from the result itself, so the size cannot be wrong here; probeCase() compares it
        // with the plain reader.
        want.width = run.info.width;
        want.height = run.info.height;
        want.bitsPerPixel = 1;
        const uint64_t line =
            ((static_cast<uint64_t>(static_cast<uint32_t>(run.info.width)) + 31) / 32) * 4;
        const uint64_t size = (line & 0xFFFFFFFFu) * static_cast<uint32_t>(run.info.height);
        want.memorySizeLow = static_cast<uint32_t>(size);
        want.memorySizeHigh = static_cast<uint32_t>(size >> 32);
        want.imageCount = 1;
        want.hasHotSpot = 0;
    }
    if (std::memcmp(&want, &run.info, sizeof want) != 0) {
        return run.rc == FLT_SUCCESS
                   ? "fltInfo wrote a wrong or unnamed field"
                   : "fltInfo wrote the record although it failed with " + std::to_string(run.rc);
    }
    return {};
}

// ---- load ------------------------------------------------------------------------------

std::string load(const std::u16string& name, int32_t width, int32_t height, LoadRun& run,
                 int32_t stopAt, int32_t stopWith) {
    run = LoadRun{};
    // recordRow() copies this many bytes from each row, so it follows the bitmap's width and not
    // the file's.
    run.rowBytes = rowBytesOf(width);
    BitmapRecord bitmap;
    // Known bytes in the whole record show afterwards which fields the load wrote.
    std::memset(&bitmap, 0xA5, sizeof bitmap);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.orientation = kUnset;
    bitmap.planes = kUnset;
    bitmap.colorModel = kUnset;
    bitmap.paletteCount = kUnset;
    BitmapRecord before;
    std::memcpy(&before, &bitmap, sizeof bitmap);

    RowLog log{&run, &bitmap, stopAt, stopWith};
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = recordRow;
    request.callbackTag = kRowTag;
    request.userData = &log;
    const Ledger ledger;
    run.rc = fltLoad(&request);
    const std::string leaked = ledger.leaks();
    if (!leaked.empty()) return "fltLoad: " + leaked;
    if (!run.broken.empty()) return "fltLoad: " + run.broken;
    // A code outside the list is accepted only if it is the callback's own and the row it stops at
    // was delivered.
    if (!listedCode(run.rc) && !(run.rows > stopAt && run.rc == stopWith)) {
        return describe("fltLoad gave an unlisted result", run.rc, 1);
    }

    run.bitmapMarked = marked(bitmap);
    // The load has to set all of these fields or none, whether it succeeds or fails.
    if (!run.bitmapMarked && !untouched(bitmap)) return "fltLoad set up the bitmap in part";
    if (run.rc == FLT_SUCCESS && !run.bitmapMarked) return "fltLoad succeeded without the palette";
    // Everything else in the record is the host's.
    BitmapRecord rest;
    std::memcpy(&rest, &bitmap, sizeof bitmap);
    // Puts the six fields that the load may write back to their old values, so that the comparison
    // covers the others alone.
    rest.orientation = before.orientation;
    rest.planes = before.planes;
    rest.colorModel = before.colorModel;
    rest.paletteCount = before.paletteCount;
    rest.palette[0] = before.palette[0];
    rest.palette[1] = before.palette[1];
    if (std::memcmp(&rest, &before, sizeof rest) != 0) return "fltLoad wrote a field of the host's";
    return {};
}

// ---- save ------------------------------------------------------------------------------

bool identifierOf(const std::u16string& name, std::string& identifier) {
    // Works out the identifier expected in the text: the part behind the last slash or backslash,
    // with an underscore for anything but ASCII letters, digits and underscores. "dir/9 lives.xbm"
    // gives "_9_lives_xbm". False means that it is longer than FLT_IDENTIFIER_MAX.
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == u'\\' || name[i] == u'/') start = i + 1;
    }
    identifier.clear();
    const std::u16string_view component(name.data() + start, name.size() - start);
    // One unit above 0xFF empties the whole identifier, however long the name is, and the defines
    // then read _width and _height.
    if (std::any_of(component.begin(), component.end(), [](char16_t c) { return c > 0xFF; })) {
        return true;
    }
    // No C identifier begins with a digit.
    if (!component.empty() && component[0] >= u'0' && component[0] <= u'9') identifier = "_";
    for (const char16_t c : component) {
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u'_';
        identifier += keep ? static_cast<char>(c) : '_';
    }
    return identifier.size() <= FLT_IDENTIFIER_MAX;
}

namespace {

// Header and the rows asked for, as the writer lays them out.
std::string xbmText(const SavePlan& plan, const std::string& identifier,
                    const std::vector<int32_t>& rows, bool closed) {
    std::string text = "#define " + identifier + "_width " + std::to_string(plan.width) +
                       " \n#define " + identifier + "_height " + std::to_string(plan.height) +
                       " \nstatic unsigned char " + identifier + "_bits[] = { ";
    // A grey below 127 inverts the bits, padding included: with a grey of 0 the byte 0x01 is
    // mirrored to 0x80 and written as 0x7f.
    const uint8_t mask = plan.grey < 127 ? 0xFF : 0x00;
    const uint32_t rowBytes = rowBytesOf(plan.width);
    constexpr char hex[] = "0123456789abcdef";
    for (const int32_t index : rows) {
        text += '\n';
        const size_t at = static_cast<size_t>(index) * rowBytes;
        for (uint32_t i = 0; i < rowBytes; ++i) {
            const uint8_t byte = at + i < plan.pixels.size() ? plan.pixels[at + i] : 0;
            const uint8_t value = static_cast<uint8_t>(reversed(byte) ^ mask);
            text += " 0x";
            text += hex[value >> 4];
            text += hex[value & 15];
            text += " ,";
        }
    }
    // The comma behind the last number gives way to the closing brace. With a width of 0 there are
    // no numbers, and the newline of the last row goes instead. A text without rows, or one cut
    // short by a failing row, stays open.
    if (closed && !rows.empty()) {
        text.pop_back();
        text += "}; \n";
    }
    return text;
}

// The order in which the rows are asked for. The work bitmap's orientation decides how many there
// are, the source's which way they run: three lines go 0, 1, 2 from the top down and 2, 1, 0
// otherwise. A negative size gives none.
std::vector<int32_t> rowOrder(const SavePlan& plan) {
    const int32_t lines = lineCountOf(plan.width, plan.height, plan.workOrientation);
    std::vector<int32_t> order;
    for (int32_t k = 0; k < lines; ++k) {
        order.push_back(plan.sourceOrientation == FLT_ORIENTATION_TOP_DOWN ? k : lines - 1 - k);
    }
    return order;
}

}  // namespace

std::string xbmTextOf(const SavePlan& plan, const std::string& identifier) {
    return xbmText(plan, identifier, rowOrder(plan), true);
}

// Runs one fltSave() with the callbacks above acting out the plan. It reports leaks and rules
// broken during the call; whether the result and the file are right is left to checkSave().
std::string save(const std::u16string& name, const SavePlan& plan, SaveRun& run) {
    run = SaveRun{};
    SaveRequest request{};
    SaveHost host{};
    host.plan = &plan;
    host.run = &run;
    host.request = &request;
    host.source.width = plan.width;
    host.source.height = plan.height;
    host.source.orientation = plan.sourceOrientation;
    host.source.hostData = &host;
    host.work.width = plan.width;
    host.work.height = plan.height;
    host.work.orientation = plan.workOrientation;
    host.work.bitsPerPixel = 1;
    // Exactly one row: the sanitizers see any byte beyond it.
    std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytesOf(plan.width)]);
    host.row = row.get();
    host.colorRecord[FLT_COLOR_RECORD_GREY_OFFSET] = plan.grey;
    host.handlesBefore = QuarnelOpenHandles();
    host.stateAfterPrepare = plan.convState ^ 0x13579;

    request.fileName = name.c_str();
    request.bitmap = &host.source;
    request.bitsPerPixel = plan.bitsPerPixel;
    request.convState = plan.convState;
    request.hostValue1 = plan.hostValue1;
    request.hostValue2 = plan.hostValue2;
    request.prepare = prepareRows;
    request.getRow = fillRow;
    request.finish = finishRows;
    const Ledger ledger;
    run.rc = fltSave(&request);
    const std::string leaked = ledger.leaks();
    if (!leaked.empty()) return "fltSave: " + leaked;
    if (!run.broken.empty()) return "fltSave: " + run.broken;
    // Once prepare has run, the request has to hold the state it wrote. A save refused before that
    // has to leave the state as it was given.
    const int32_t wantState = run.prepares != 0 ? host.stateAfterPrepare : plan.convState;
    if (request.convState != wantState) {
        return describe("convState after the save", request.convState, wantState);
    }
    return {};
}

// Judges a finished save in the order in which the module has to decide: name, depth, prepare,
// open, rows, text. It needs the plan and the run of that same save, and a scratch folder that was
// clear before it, since any file found after an early refusal counts as left by the module.
std::string checkSave(const std::u16string& name, const SavePlan& plan, const SaveRun& run) {
    const auto code = [&](const char* what, int32_t want) {
        return describe(std::string("fltSave, ") + what, run.rc, want);
    };
    std::string identifier;
    if (!identifierOf(name, identifier)) {
        // The name is tested before the depth, so a save with both wrong has to give FLT_ERR_TEXT.
        if (run.rc != FLT_ERR_TEXT || run.prepares != 0)
            return code("identifier too long", FLT_ERR_TEXT);
        return scratchIsEmpty() ? std::string() : "fltSave left a file after refusing the name";
    }
    if (plan.bitsPerPixel != 1) {
        if (run.rc != FLT_ERR_BITS_PER_PIXEL || run.prepares != 0) {
            return code("depth other than 1", FLT_ERR_BITS_PER_PIXEL);
        }
        return scratchIsEmpty() ? std::string() : "fltSave left a file after refusing the depth";
    }
    if (run.prepares != 1 || run.finishes != 1) {
        return "prepare called " + std::to_string(run.prepares) + " times, finish " +
               std::to_string(run.finishes) + " times";
    }
    // Sizes below 0 are refused, whereas 0 goes through and gives a text with no rows or with
    // empty ones.
    const bool refused = plan.prepareResult != FLT_SUCCESS || plan.nullWork || plan.nullRowBuffer ||
                         plan.nullColorRecord || plan.width < 0 || plan.height < 0;
    if (!refused && run.rc == FLT_ERR_OPEN) {
        // Only a name the kernel cannot open either excuses the failure.
        const int32_t handle = QuarnelOpen(
            name.c_str(), QUARNEL_OPEN_READ_WRITE | QUARNEL_OPEN_CREATE, QUARNEL_PERMIT_WRITE);
        if (handle >= 0) {
            QuarnelClose(handle);
            return "fltSave failed to open a file the kernel opens";
        }
    }
    if (refused || run.rc == FLT_ERR_OPEN) {
        // Prepare's own failure wins over a null pointer or a bad size, which in turn win over a
        // file that cannot be opened.
        const int32_t want = plan.prepareResult != FLT_SUCCESS ? plan.prepareResult
                             : refused                         ? FLT_ERR_BUFFER
                                                               : FLT_ERR_OPEN;
        if (run.rc != want) return code("refused before the open", want);
        if (!run.asked.empty()) return "getRow called although the save ended before the open";
        return scratchIsEmpty() ? std::string()
                                : "fltSave left a file although it never opened one";
    }

    std::vector<int32_t> want = rowOrder(plan);
    const auto failing = std::find(want.begin(), want.end(), plan.failRowAt);
    // A row outside the image, or one planned to answer with success, does not make the save fail.
    const bool failed = failing != want.end() && plan.failRowWith != FLT_SUCCESS;
    // The failing row was still asked for, so only those after it are cut: with rows 0 to 3 and a
    // failure at 2, the save asks for 0, 1, 2.
    if (failed) want.erase(failing + 1, want.end());
    if (run.asked != want) return "getRow was asked for other rows than the row order gives";
    const int32_t wantCode = failed ? plan.failRowWith : FLT_SUCCESS;
    if (run.rc != wantCode) return code("after the rows", wantCode);

    std::string text;
    if (!readThroughKernel(name, text)) return "the saved file cannot be opened";
    // The failing row was asked for but not written, so in that example the text ends after row 1,
    // unclosed.
    if (failed) want.pop_back();
    if (text != xbmText(plan, identifier, want, !failed))
        return "the saved text is not what the writer lays out";

    // Read back only when the rows number as many as the height says; an image turned on its side
    // would load in another shape.
    if (run.rc == FLT_SUCCESS && plan.width > 0 && plan.height > 0 &&
        lineCountOf(plan.width, plan.height, plan.workOrientation) == plan.height) {
        ProbeRun probed;
        if (std::string broken = probe(name, 0, probed); !broken.empty()) return broken;
        if (probed.rc != FLT_SUCCESS || probed.info.width != plan.width ||
            probed.info.height != plan.height) {
            return "the saved file probes as " + std::to_string(probed.rc) + ", " +
                   std::to_string(probed.info.width) + " x " + std::to_string(probed.info.height);
        }
        LoadRun loaded;
        if (std::string broken = load(name, plan.width, plan.height, loaded); !broken.empty()) {
            return "loading the saved file: " + broken;
        }
        if (loaded.rc != FLT_SUCCESS) return describe("loading the saved file", loaded.rc, 1);
        const uint8_t mask = plan.grey < 127 ? 0xFF : 0x00;
        const uint32_t rowBytes = rowBytesOf(plan.width);
        // Row k of the file is the row asked for as want[k], so for a bottom-up source the file's
        // first row is compared with the plan's last. Writer and reader each mirror the bits,
        // which cancels out and leaves only the inversion by mask.
        for (size_t k = 0; k < want.size(); ++k) {
            for (uint32_t i = 0; i < rowBytes; ++i) {
                const size_t at = static_cast<size_t>(want[k]) * rowBytes + i;
                const uint8_t original = at < plan.pixels.size() ? plan.pixels[at] : 0;
                if (loaded.pixels[k * rowBytes + i] != (original ^ mask)) {
                    return "the saved file loads back with other pixels in row " +
                           std::to_string(k);
                }
            }
        }
    }
    return {};
}

// ---- a plain reader to compare with -------------------------------------------------
//
// The reading rules written out directly, over the bytes in memory, with no regard for speed:
// the module's reader may be as clever as it likes, but it must give what this one gives.

namespace reference {
namespace {

constexpr size_t kLineMax = 255;

// position may stand one past the end, because readLine() steps over a line end that the last line
// need not have. The functions that use it allow for that.
struct Text {
    std::string_view bytes;
    size_t position = 0;
};

struct Line {
    std::string text;
    size_t start = 0;  // file position of its first byte
};

// Takes the next stretch of text from a window of at most kLineMax bytes. Line ends before the
// first visible character become spaces, as tabs do, so blank lines are skipped without moving any
// byte: line.start plus an index into the text is still a file position. The end of the input and
// a byte that is neither blank nor printable ASCII give FLT_ERR_TEXT.
int32_t readLine(Text& file, Line& line) {
    line.start = file.position;
    const size_t left = file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    const size_t n = std::min(left, kLineMax);
    if (n == 0) return FLT_ERR_TEXT;
    std::string window(file.bytes.substr(file.position, n));
    bool content = false;
    size_t i = 0;
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(window[i]);
        if (c == '\n' || c == '\r') {
            if (content) break;
            window[i] = ' ';
        } else if (c == '\t') {
            window[i] = ' ';
        } else if (c == ' ') {
        } else if (c >= 0x21 && c <= 0x7E) {
            content = true;
        } else {
            return FLT_ERR_TEXT;
        }
    }
    size_t advance = i + 1;
    // A full window without a line end is cut behind its last comma, so that no number is split.
    // With that comma at index 250 the text has 251 bytes, and the next line starts right after
    // them.
    if (i == n && n == kLineMax) {
        const size_t comma = window.rfind(',');
        if (comma == std::string::npos) return FLT_ERR_TEXT;
        i = comma + 1;
        advance = i;
    }
    line.text = window.substr(0, i);
    file.position += advance;
    return FLT_SUCCESS;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 99 is above any base used, so it ends a number, as does a letter too high for the base: g gives
// 16.
int32_t digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The value and the index of the first byte not taken; the start itself when there is no digit.
int32_t parseLong(const std::string& text, size_t from, size_t& end) {
    size_t p = from;
    while (p < text.size() && isBlank(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
    uint64_t base = 10;
    // As in C, "017" gives 15 and "0x1F" gives 31. For octal the leading 0 is not skipped, so it
    // counts as a digit and a plain "0" is a number; "0x" with no digit behind it is not.
    if (p < text.size() && text[p] == '0') {
        base = 8;
        if (p + 1 < text.size() && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
            base = 16;
            p += 2;
        }
    }
    uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    for (; p < text.size() && digitOf(text[p]) < static_cast<int32_t>(base); ++p) {
        any = true;
        const uint64_t next = value * base + static_cast<uint64_t>(digitOf(text[p]));
        // The digits are read on after an overflow, so that end lies behind the whole number; the
        // value is replaced by a limit below.
        if (next > 0xFFFFFFFFu) {
            overflow = true;
        } else {
            value = next;
        }
    }
    if (!any) {
        end = from;
        return 0;
    }
    end = p;
    // Values out of range are held at the limits: 0xFFFFFFFF gives INT32_MAX, while -2147483648
    // still fits.
    if (overflow || value > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return negative ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(value)
                                         : static_cast<int64_t>(value));
}

// The next token of text from `at`, split at the delimiters, as the C tokeniser gives it.
bool token(const std::string& text, size_t& at, const char* delimiters, std::string& out) {
    const auto isDelimiter = [&](char c) {
        // strchr() also finds the zero that ends the delimiters, so a zero byte is ruled out
        // separately.
        return std::strchr(delimiters, c) != nullptr && c != 0;
    };
    while (at < text.size() && isDelimiter(text[at])) ++at;
    if (at >= text.size()) return false;
    const size_t start = at;
    while (at < text.size() && !isDelimiter(text[at])) ++at;
    out = text.substr(start, at - start);
    // Steps over the one delimiter that ended the token; further ones are skipped by the next
    // call.
    if (at < text.size()) ++at;
    return true;
}

}  // namespace

// What readHeader() found. isChar tells numbers of one byte from those of two, and dataOffset is
// the file position behind the opening brace, where readRows() starts.
struct Header {
    int32_t rc = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool isChar = false;
    size_t dataOffset = 0;
};

// Reads on until the array begins. The first define with a value and an underscore in its name
// fixes the prefix: "#define my_cat_width 16" gives "my_cat", and the array is then sought as
// my_cat_bits. Sizes are taken from later defines whatever their prefix, and the last one counts.
Header readHeader(std::string_view bytes) {
    Header h;
    Text file{bytes, 0};
    Line line;
    std::optional<std::string> prefix;
    for (;;) {
        if ((h.rc = readLine(file, line)) != FLT_SUCCESS) return h;
        if (const size_t define = line.text.find("#define"); define != std::string::npos) {
            size_t at = define + 7;
            std::string name;
            std::string value;
            if (!token(line.text, at, " \t", name) || !token(line.text, at, " \t\n", value))
                continue;
            size_t end = 0;
            const int32_t number = parseLong(value, 0, end);
            const size_t underscore = name.rfind('_');
            if (underscore == std::string::npos) continue;
            if (!prefix) prefix = name.substr(0, underscore);
            const std::string suffix = name.substr(underscore + 1);
            if (suffix == "width") h.width = number;
            if (suffix == "height") h.height = number;
            continue;
        }
        if (!prefix) continue;
        const size_t key = line.text.find(*prefix + "_bits");
        if (key == std::string::npos) continue;
        const std::string words = line.text.substr(0, key);
        // "short" is looked for first, so a line with both words counts as one of two-byte
        // numbers.
        if (words.find("short") != std::string::npos) {
            h.isChar = false;
        } else if (words.find("char") != std::string::npos) {
            h.isChar = true;
        } else {
            h.rc = FLT_ERR_FORMAT;
            return h;
        }
        size_t brace;
        // The brace may stand on a later line. line is replaced on the way, so its start belongs
        // to the line that has the brace.
        while ((brace = line.text.find('{')) == std::string::npos) {
            if ((h.rc = readLine(file, line)) != FLT_SUCCESS) return h;
        }
        h.dataOffset = line.start + brace + 1;
        // Sizes are judged only now; one that was not defined, or has no number, is still 0 and is
        // refused.
        h.rc = h.width > 0 && h.height > 0 ? FLT_SUCCESS : FLT_ERR_FORMAT;
        return h;
    }
}

// Rows into a bitmap of the file's own size: the load's result and the rows it delivers.
int32_t readRows(std::string_view bytes, const Header& h, std::vector<uint8_t>& pixels) {
    const uint32_t rowBytes = rowBytesOf(h.width);
    Text file{bytes, h.dataOffset};
    for (int32_t y = 0; y < h.height; ++y) {
        // A row starts as zeros and joins pixels only when it is complete, so after a failure
        // pixels holds whole rows only.
        std::vector<uint8_t> row(rowBytes, 0);
        const uint32_t step = h.isChar ? 1 : 2;
        Line line;
        size_t cursor = 0;
        bool wantLine = true;
        bool commaFound = false;
        for (uint32_t index = 0; index < rowBytes;) {
            if (wantLine) {
                if (const int32_t rc = readLine(file, line); rc != FLT_SUCCESS) return rc;
                cursor = 0;
                wantLine = false;
            }
            size_t end = 0;
            const auto value = static_cast<uint32_t>(parseLong(line.text, cursor, end));
            const size_t comma = line.text.find(',', cursor);
            commaFound = comma != std::string::npos;
            // No number at the cursor: goes on behind the next comma or, if there is none, with
            // the next line.
            if (end == cursor) {
                if (commaFound) {
                    cursor = comma + 1;
                } else {
                    wantLine = true;
                }
                continue;
            }
            row[index] = reversed(static_cast<uint8_t>(value & 0xFF));
            // A two-byte number holds its low byte first: 0x0201 gives the mirrored 0x01 and then
            // the mirrored 0x02. For an odd row size the last high byte is dropped.
            if (!h.isChar && index + 1 < rowBytes)
                row[index + 1] = reversed(static_cast<uint8_t>((value >> 8) & 0xFF));
            if (commaFound) {
                cursor = comma + 1;
            } else if (index < rowBytes - 1) {
                wantLine = true;
            }
            index += step;
        }
        // Numbers behind the last comma used belong to the next row. With rows of one byte, "0x01,
        // 0x02" is read from its byte 5 the second time. Without a comma the rest of the line is
        // given up.
        if (commaFound) file.position = line.start + cursor;
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    return FLT_SUCCESS;
}

}  // namespace reference

// ---- the fuzz cases --------------------------------------------------------------------

std::string probeCase(std::string_view bytes) {
    const std::u16string name = widen(writeScratch("input.xbm", bytes));
    const auto size = static_cast<int64_t>(bytes.size());
    ProbeRun run;
    // Starts halfway into the file, so the probe has to go back to the beginning itself.
    if (std::string broken = probe(name, size / 2, run); !broken.empty()) return broken;
    if (run.rc != FLT_SUCCESS && run.rc != FLT_ERR_FORMAT && run.rc != FLT_ERR_TEXT) {
        return describe("fltInfo on an intact kernel", run.rc, FLT_ERR_FORMAT);
    }
    const bool dxf = looksLikeDxf(bytes.substr(0, static_cast<size_t>(kProbeRead)));
    if (dxf && run.rc != FLT_ERR_FORMAT)
        return describe("fltInfo on a DXF drawing", run.rc, FLT_ERR_FORMAT);
    // A drawing leaves the file at its start, any other input as far in as the probe reads.
    const int64_t want = dxf ? 0 : std::min(size, kProbeRead);
    if (run.position != want) return describe("file position after fltInfo", run.position, want);
    // The plain reader has no test for drawings and might accept one, so the two are compared only
    // on other inputs.
    if (!dxf) {
        const reference::Header header = reference::readHeader(bytes);
        if (run.rc != header.rc)
            return describe("fltInfo beside the plain reader", run.rc, header.rc);
        if (run.rc == FLT_SUCCESS &&
            (run.info.width != header.width || run.info.height != header.height)) {
            return "fltInfo reports " + std::to_string(run.info.width) + " x " +
                   std::to_string(run.info.height) + ", the plain reader " +
                   std::to_string(header.width) + " x " + std::to_string(header.height);
        }
    }
    return {};
}

std::string loadCase(std::string_view bytes) {
    // Loads the input twice: into a bitmap of the probed size, checked against the plain reader
    // and saved again, and then into one of another size or with an early stop, checked against
    // the first load.
    const std::u16string name = widen(writeScratch("input.xbm", bytes));
    ProbeRun probed;
    if (std::string broken = probe(name, 0, probed); !broken.empty()) return broken;
    const bool dxf = looksLikeDxf(bytes.substr(0, static_cast<size_t>(kProbeRead)));
    const bool parsed = probed.rc == FLT_SUCCESS;
    // A file that the probe refused is still loaded, into 8 x 2, to see that the load refuses it
    // too.
    const int32_t width = parsed ? probed.info.width : 8;
    const int32_t height = parsed ? probed.info.height : 2;
    const bool affordable = rowBytesOf(width) <= kMaxRowBytes;

    // The host's way: a bitmap of the probed size.
    LoadRun base;
    const bool haveBase = parsed && affordable;
    if (haveBase) {
        if (std::string broken = load(name, width, height, base); !broken.empty()) return broken;
        if (base.rc != FLT_SUCCESS && base.rc != FLT_ERR_TEXT) {
            return describe("fltLoad into the probed size", base.rc, FLT_SUCCESS);
        }
        // Success means that all rows came, a failure that at least one is missing.
        if (base.rc == FLT_SUCCESS ? base.rows != height : base.rows >= height) {
            return describe("rows delivered", base.rows, height);
        }
        const reference::Header header = reference::readHeader(bytes);
        std::vector<uint8_t> plain;
        const int32_t plainRc = reference::readRows(bytes, header, plain);
        if (base.rc != plainRc)
            return describe("fltLoad beside the plain reader", base.rc, plainRc);
        if (base.pixels != plain) {
            size_t at = 0;
            while (at < plain.size() && at < base.pixels.size() && plain[at] == base.pixels[at])
                ++at;
            return "fltLoad decodes other pixels than the plain reader, from byte " +
                   std::to_string(at) + " of the rows on";
        }
        if (base.rc == FLT_SUCCESS && base.pixels.size() <= kMaxRoundTripBytes) {
            SavePlan plan;
            plan.width = width;
            plan.height = height;
            plan.pixels = base.pixels;
            const std::u16string again = widen(scratchFolder() + "/d/again.xbm");
            SaveRun saved;
            if (std::string broken = save(again, plan, saved); !broken.empty()) return broken;
            if (std::string broken = checkSave(again, plan, saved); !broken.empty()) {
                return "saving what was loaded: " + broken;
            }
            emptyScratch();
        }
    }

    // A host that sizes its bitmap otherwise, or stops early. The last bytes choose how.
    std::array<uint8_t, 4> t{};
    // t[0] is the last byte of the input and t[3] the fourth from the end; bytes that are missing
    // count as 0.
    for (size_t i = 0; i < t.size() && i < bytes.size(); ++i) {
        t[i] = static_cast<uint8_t>(bytes[bytes.size() - 1 - i]);
    }
    int64_t w = width;
    int64_t h = height;
    int32_t stopAt = -1;
    int32_t stopWith = FLT_SUCCESS;
    // Case 1 sets a size of its own, with widths of -16 to 239 and heights of -4 to 251, so it is
    // also the way out when the probed rows are too wide.
    switch (affordable ? t[3] % 4 : 1) {
        case 0:
            w += t[0] % 17 - 8;
            break;
        case 1:
            w = t[0] - 16;
            h = t[1] - 4;
            break;
        case 2:
            h += t[0] - 4;
            break;
        default:
            stopAt = t[0] % 8;
            stopWith = kHostValues[t[1] % std::size(kHostValues)];
            if (stopWith == FLT_SUCCESS) stopWith = 0;
            break;
    }
    // The sums were made in 64 bits, since a probed height near INT32_MAX plus up to 251 would
    // overflow 32.
    w = std::clamp<int64_t>(w, INT32_MIN, INT32_MAX);
    h = std::clamp<int64_t>(h, INT32_MIN, INT32_MAX);
    const auto cw = static_cast<int32_t>(w);
    const auto ch = static_cast<int32_t>(h);
    LoadRun other;
    if (std::string broken = load(name, cw, ch, other, stopAt, stopWith); !broken.empty()) {
        return broken;
    }
    const std::string what = "fltLoad into " + std::to_string(cw) + " x " + std::to_string(ch);
    if (!parsed) {
        // Without the DXF check the load parses a drawing as text; anything else fails alike.
        if (dxf) return {};
        if (other.rc != probed.rc || other.rows != 0 || other.bitmapMarked) {
            return describe(what + " of a file the probe refused", other.rc, probed.rc);
        }
        return {};
    }
    if (!other.bitmapMarked) return what + " left the bitmap unset";
    // Division rounds towards zero, so widths down to -14 give 0 here, and -15 is the first to
    // give -1.
    const int64_t rowSize = (w + 7) / 8;
    int32_t want = FLT_SUCCESS;
    int32_t wantRows = 0;
    // The tests run in the order in which the load has to decide: a height of 0 is a success even
    // if the row size differs.
    if (rowSize < 0) {
        want = FLT_ERR_NO_MEMORY;
    } else if (ch < 0) {
        // No row would run, and a success would say every row was delivered.
        want = FLT_ERR_BUFFER;
    } else if (ch == 0) {
        want = FLT_SUCCESS;
    } else if (rowSize != (static_cast<int64_t>(width) + 7) / 8) {
        want = FLT_ERR_BUFFER;
    } else if (!haveBase) {
        return {};
    } else {
        // Rows decode alike whatever the bitmap's height: the base run says how many there are.
        const bool exact = base.rc != FLT_SUCCESS;
        const int64_t available = base.rows;
        // Past the file's own height, the text behind its rows decides whether more can be read.
        // So the first rows are compared, and both success and FLT_ERR_TEXT are accepted.
        if (!exact && ch > height) {
            if (other.rows < height) return describe(what + ": rows", other.rows, height);
            if (!std::equal(base.pixels.begin(), base.pixels.end(), other.pixels.begin())) {
                return what + " decoded other pixels than the probed size";
            }
            if (other.rc != FLT_SUCCESS && other.rc != FLT_ERR_TEXT &&
                !(stopAt >= 0 && other.rc == stopWith)) {
                return describe(what, other.rc, FLT_SUCCESS);
            }
            return {};
        }
        // The row that stops the load counts as delivered: a stop at row 3 gives 4 rows.
        if (stopAt >= 0 && stopAt < ch && stopAt < available) {
            want = stopWith;
            wantRows = stopAt + 1;
        } else if (ch <= available) {
            wantRows = ch;
        } else {
            want = FLT_ERR_TEXT;
            wantRows = static_cast<int32_t>(available);
        }
        const size_t n = static_cast<size_t>(wantRows) * base.rowBytes;
        if (other.pixels.size() != n ||
            !std::equal(other.pixels.begin(), other.pixels.end(), base.pixels.begin())) {
            return what + " decoded other pixels than the probed size";
        }
    }
    if (other.rc != want || other.rows != wantRows) {
        return describe(what, other.rc, want) + " (rows " + std::to_string(other.rows) + ", want " +
               std::to_string(wantRows) + ")";
    }
    return {};
}

// The input gives the name, then the plan, and what is left over becomes the pixels. The folder is
// emptied whether the rules held or not, because the next check would take a leftover file for one
// of its own save's.
std::string saveCase(std::string_view bytes) {
    Bytes input(bytes);
    const std::u16string name = fuzzedName(input);
    SavePlan plan = fuzzedPlan(input);
    const std::string_view pixels = input.rest();
    plan.pixels.assign(pixels.begin(), pixels.end());
    SaveRun run;
    std::string broken = save(name, plan, run);
    if (broken.empty()) broken = checkSave(name, plan, run);
    emptyScratch();
    return broken;
}

// Turns words about a broken rule into a crash that a fuzzer can see. The message is flushed
// first, as abort() need not do so.
void enforce(const std::string& broken) {
    if (broken.empty()) return;
    std::fprintf(stderr, "\n*** rule broken: %s\n", broken.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace xbmfuzz
