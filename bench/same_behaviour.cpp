// A transcript of everything the codec and the kernel do on a fixed corpus of inputs: result
// codes, line buffers, parsed values and end positions, decoded rows, file positions, kernel
// call counts, written bytes, and the same under every planned kernel failure. Built once from
// an older tree and once from the current one (bench/same-behaviour.sh), the two transcripts
// must be identical: a speed-up may change how the work is done, never what comes out.
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tools/Tools.h"
// The codec a piece at a time: in the tests' reference target where the tree has one, else
// declared beside the rest of the codec.
#if __has_include("reference/one_call.h")
#include "reference/one_call.h"
#endif
#include "xbmfilter/filter.h"
#include "xbmfilter/quarnel.h"
#include "xbmfilter/quarnel_testing.h"

// C linkage leaves the parameter types out of the symbol names, so a declaration here that no
// longer agrees with its definition would still link. Keep the three signatures in step with the
// module by hand.
extern "C" int32_t FLT_CALL fltInfo(InfoRequest* request) noexcept;
extern "C" int32_t FLT_CALL fltLoad(LoadRequest* request) noexcept;
extern "C" int32_t FLT_CALL fltSave(SaveRequest* request) noexcept;

namespace {

// A splitmix64 generator: the state advances by a fixed step and the output is a mix of it. The
// whole state is one number, so a copy of the struct is a bookmark: assigning it back replays the
// same draws, which traceSaves does to give every run of a shape the same pixels. An added or
// removed draw shifts everything drawn after it from that generator, so such an edit changes the
// corpus.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be 0, which would divide by zero; callers with a size that may
    // be 0 test it first or add 1.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// FNV-1a over 64 bits. The last argument carries an earlier result on, so hashing two pieces in
// turn gives the same number as hashing them joined, and with n of 0 the hash comes back
// unchanged. Integers are hashed as they lie in memory, so transcripts compare only between
// machines of one byte order.
uint64_t hashBytes(const void* data, size_t n, uint64_t h = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Set once by main before the first trace. g_wide is g_path widened character by character, which
// is right only because the path is plain ASCII.
std::string g_dir;
std::string g_path;
std::u16string g_wide;
FILE* g_out = stdout;

// Declared apart from its definition because GCC takes no attribute in this place on a definition.
// With it the compiler checks the arguments of every call against the format.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_out, format, args);
    va_end(args);
}

// Replaces the scratch file that openInput and fltLoad read. It is closed before any trace opens
// it, so the buffered bytes have reached it. A failure ends the program, since a transcript of a
// half-written input would compare nothing.
void writeInput(const std::string& text) {
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
        std::perror("same_behaviour: scratch file");
        std::exit(1);
    }
}

// Each call gives a new handle that the caller has to close. A run that plans failures calls this
// before it sets the plan, so that the failure falls on the entry point's calls and not on the
// harness's own.
int32_t openInput() { return QuarnelOpen(g_wide.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ); }

// A seek by nothing from the current place, made through the same kernel the codec uses. Where
// seeks are counted or planned to fail, the count has to be read and the plan cleared before this
// is called.
int64_t position(int32_t handle) { return QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_CURRENT); }

// Ends the transcript line: callers print their part without a newline and leave it to this. The
// live blocks at the end show an allocation that one tree keeps and the other frees.
void counts() {
    say(" calls r%" PRId64 " s%" PRId64 " a%" PRId64 " w%" PRId64 " blocks%" PRId64 "\n",
        QuarnelCalls(QUARNEL_OP_READ), QuarnelCalls(QUARNEL_OP_SEEK),
        QuarnelCalls(QUARNEL_OP_ALLOC), QuarnelCalls(QUARNEL_OP_WRITE), QuarnelLiveBlocks());
}

// The cast keeps a byte above 7F from being sign-extended: A5 in a signed char would print as
// ffffffa5 and not as a5.
void hexLine(const char* buffer, size_t n) {
    for (size_t i = 0; i < n; ++i) say("%02x", static_cast<unsigned char>(buffer[i]));
}

// Parses from every offset of the text, the terminating zero included, and folds each value and
// the distance to its end into one hash. For "0x12" that is five parses: of "0x12", "x12", "12",
// "2" and "". The distance is hashed and not the pointer, which could differ from run to run.
void parseAll(const char* text) {
    const size_t n = std::strlen(text);
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i <= n; ++i) {
        const char* end = nullptr;
        const int32_t v = xbm::xbmParseLong(text + i, &end);
        const int64_t at = end - (text + i);
        h = hashBytes(&v, sizeof v, h);
        h = hashBytes(&at, sizeof at, h);
    }
    say(" parse %016" PRIx64, h);
}

// Reads up to 80 lines from the given offset through one handle and stops at the first code that
// is not success. The cap bounds the transcript on long files. Starting in the middle of a file
// puts the reader inside a value or a run of blanks, where its skipping matters.
void traceLines(int64_t start) {
    QuarnelFailNone();
    const int32_t handle = openInput();
    QuarnelSeek(handle, static_cast<int32_t>(start), 0, QUARNEL_SEEK_START);
    for (int k = 0; k < 80; ++k) {
        char buffer[xbm::kLineBufferSize];
        // The buffer is refilled before each line and printed whole, so bytes the reader leaves
        // alone show as a5 and a change in how far it writes is seen, not only a change in the
        // text. The odd start value of consumed does the same for a count that is not set.
        std::memset(buffer, 0xA5, sizeof buffer);
        uint32_t consumed = 12345;
        const int32_t rc = xbm::xbmReadLine(handle, buffer, &consumed);
        say("line %d rc %d consumed %u pos %" PRId64 " buf ", k, rc, consumed, position(handle));
        hexLine(buffer, sizeof buffer);
        // Only after success: parseAll takes the length with strlen, so it needs a terminated
        // text.
        if (rc == FLT_SUCCESS) parseAll(buffer);
        counts();
        if (rc != FLT_SUCCESS) break;
    }
    QuarnelClose(handle);
}

// Parses a header from the given offset. Only the parse from 0 sets kept, from which main takes
// the width and data offset for its row traces; after a failed parse kept is all zeros, so those
// rows start at offset 0 and use main's substitute width.
void traceHeader(int64_t start, xbm::XbmHeader& kept) {
    QuarnelFailNone();
    const int32_t handle = openInput();
    QuarnelSeek(handle, static_cast<int32_t>(start), 0, QUARNEL_SEEK_START);
    xbm::XbmHeader header{};
    const int32_t rc = xbm::xbmReadHeader(handle, &header);
    // The name is shown only as present or not, since its address may differ between two runs of
    // the same code.
    say("header@%" PRId64 " rc %d w %d h %d char %u data %u name %d pos %" PRId64, start, rc,
        header.width, header.height, header.isCharData, header.dataOffset,
        header.name == nullptr ? 0 : 1, position(handle));
    counts();
    if (start == 0) kept = rc == FLT_SUCCESS ? header : xbm::XbmHeader{};
    QuarnelClose(handle);
}

// Decodes up to 48 rows from dataOffset with a header filled in by hand, so that the data can be
// read at widths and element types its own header does not state. rowBytesDelta makes the length
// passed differ from what the width needs: width 10 needs (10 + 7) / 8 = 2 bytes, and a delta of 1
// passes 3.
void traceRows(int32_t width, uint8_t isChar, uint32_t dataOffset, int32_t rowBytesDelta) {
    QuarnelFailNone();
    const int32_t handle = openInput();
    QuarnelSeek(handle, static_cast<int32_t>(dataOffset), 0, QUARNEL_SEEK_START);
    xbm::XbmHeader header{};
    header.width = width;
    header.isCharData = isChar;
    const int32_t rowBytes = (width + 7) / 8 + rowBytesDelta;
    // Eight bytes more than the row, all set to A5 and printed with it, so a write past rowBytes
    // appears in the transcript. The buffer is not refilled between rows: bytes that a row leaves
    // alone show the row before.
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes > 0 ? rowBytes : 0) + 8, 0xA5);
    for (int k = 0; k < 48; ++k) {
        const int32_t rc =
            xbm::xbmReadRow(handle, &header, row.data(), static_cast<uint32_t>(rowBytes));
        say("row w%d c%u d%d #%d rc %d pos %" PRId64 " bytes ", width, isChar, rowBytesDelta, k, rc,
            position(handle));
        hexLine(reinterpret_cast<const char*>(row.data()), row.size());
        counts();
        if (rc != FLT_SUCCESS) break;
    }
    QuarnelClose(handle);
}

// Two records of the same rows: hash sums up the whole load in one number for the transcript,
// while rowHashes keeps one number for each row, so that a load cut short can be compared with the
// first rows of the intact one. rows and rowHashes grow together in recordRow.
struct LoadTrace {
    uint64_t hash = 0xCBF29CE484222325ull;
    int32_t rows = 0;
    std::vector<uint64_t> rowHashes;
};

// The host's row callback. userData must be the LoadTrace that runLoad passes. Flags, index, count
// and tag are hashed after the pixels, so rows in another order or with other flags give another
// hash even if the pixels agree. It accepts every row, so the load ends for reasons of its own.
int32_t FLT_CALL recordRow(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                           int32_t rowIndex, int32_t rowCount, int32_t callbackTag) {
    auto* trace = static_cast<LoadTrace*>(userData);
    // Widened to 64 bits first, so that adding 7 to a width near INT32_MAX cannot overflow. A
    // width of 9 gives 2 bytes.
    const auto n = static_cast<size_t>((static_cast<int64_t>(bitmap->width) + 7) / 8);
    uint64_t rowHash = hashBytes(row, n);
    const int32_t meta[4] = {flags, rowIndex, rowCount, callbackTag};
    rowHash = hashBytes(meta, sizeof meta, rowHash);
    trace->hash = hashBytes(row, n, trace->hash);
    trace->hash = hashBytes(meta, sizeof meta, trace->hash);
    trace->rowHashes.push_back(rowHash);
    ++trace->rows;
    return FLT_SUCCESS;
}

// What a planned failure of each operation must give: its own class of code.
int32_t codeOf(int op, bool save) {
    // Only allocation has a code that depends on the direction. Seek is the default branch, so an
    // operation added to the kernel would be taken for a seek until it has a case here.
    switch (op) {
        case QUARNEL_OP_ALLOC:
            return save ? FLT_ERR_NO_WORK_MEMORY : FLT_ERR_NO_MEMORY;
        case QUARNEL_OP_OPEN:
            return FLT_ERR_OPEN;
        case QUARNEL_OP_READ:
            return FLT_ERR_READ;
        case QUARNEL_OP_WRITE:
            return FLT_ERR_WRITE;
        default:
            return FLT_ERR_SEEK;
    }
}

// Indexed by the operation's number, so the order must follow QuarnelOperation. If the count grows
// without a name here, the new entry is null and would be handed to %s.
const char* const kOperationNames[QUARNEL_OP_COUNT] = {"alloc", "open", "read", "write", "seek"};

// No sweep goes past this many calls of one operation.
constexpr int64_t kSweepLimit = 40;

// One call of fltInfo. after is the position of the host's handle when it returned, and seeks
// counts all its seeks, by which traceEntries tells whether the seek that failed was the last one
// made.
struct InfoRun {
    int32_t rc = 0;
    FileInfo info{};
    int64_t after = 0;
    int64_t calls = 0;  // of the planned operation
    int64_t seeks = 0;
};

// Runs fltInfo on the scratch file with the nth call of op planned to fail; a negative op plans
// nothing. Every run has its own handle, closed before returning, so that leaks() afterwards
// speaks of the entry point alone.
InfoRun runInfo(int op, int64_t nth) {
    QuarnelFailNone();
    const int32_t handle = openInput();
    if (op >= 0) QuarnelFailNth(static_cast<QuarnelOperation>(op), nth);
    InfoRun run;
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &run.info;
    run.rc = fltInfo(&request);
    // Both counts are read here because position() below makes a seek of its own. The plan is
    // cleared before it for the same reason: a failure still pending would strike the harness's
    // seek and spoil the recorded position.
    if (op >= 0) run.calls = QuarnelCalls(static_cast<QuarnelOperation>(op));
    run.seeks = QuarnelCalls(QUARNEL_OP_SEEK);
    QuarnelFailNone();
    run.after = position(handle);
    QuarnelClose(handle);
    return run;
}

struct LoadRun {
    int32_t rc = 0;
    LoadTrace trace;
    BitmapRecord bitmap{};
    int64_t calls = 0;
    int64_t seeks = 0;
};

// Runs fltLoad with a planned failure, or with none if op is negative. fltLoad is given a name and
// not a handle, so its open can be made to fail too. The rows arrive through recordRow into
// run.trace.
LoadRun runLoad(const FileInfo& info, int op, int64_t nth) {
    QuarnelFailNone();
    LoadRun run;
    // Stands in for a host that has allotted a bitmap from the file information. A size outside 1
    // to 4095, as after a refused file, becomes 16 by 3, so fltLoad is still called with a usable
    // bitmap.
    run.bitmap.width = info.width > 0 && info.width < 4096 ? info.width : 16;
    run.bitmap.height = info.height > 0 && info.height < 4096 ? info.height : 3;
    LoadRequest request{};
    request.fileName = g_wide.c_str();
    request.bitmap = &run.bitmap;
    request.rowCallback = recordRow;
    request.callbackTag = 77;
    request.userData = &run.trace;
    if (op >= 0) QuarnelFailNth(static_cast<QuarnelOperation>(op), nth);
    run.rc = fltLoad(&request);
    if (op >= 0) run.calls = QuarnelCalls(static_cast<QuarnelOperation>(op));
    run.seeks = QuarnelCalls(QUARNEL_OP_SEEK);
    QuarnelFailNone();
    return run;
}

// Empty when nothing is left, so that an ordinary transcript line ends without it. It reports
// whatever is open at the moment, so the harness must have closed its own handles first.
std::string leaks() {
    if (QuarnelOpenHandles() == 0 && QuarnelLiveBlocks() == 0) return {};
    return " leaves handles " + std::to_string(QuarnelOpenHandles()) + " blocks " +
           std::to_string(QuarnelLiveBlocks());
}

// The entry points as a host drives them, first plainly, then with each kernel operation
// failing in turn at each of its calls. How many calls there are, and where the file stands
// inside fltLoad, no caller sees; what a caller sees is recorded: the codes, the file
// information, where fltInfo leaves the host's handle, the rows. A failing call must give the
// code of its kind and leave nothing behind, and the rows before it must be the intact run's.
// fltInfo's own probe takes the first allocation, read and seek (and, for a drawing, the
// second seek) and gets by without them: what it then gives is recorded as it is. A failing
// seek that restores the file's position after a header parse that failed on its own keeps
// the parse's code.
void traceEntries(bool sweep = true) {
    // The two intact runs are the yardstick: the sweeps below compare codes and row hashes with
    // them. Departures are written into the transcript and do not stop the program.
    const InfoRun info = runInfo(-1, 0);
    const LoadRun load = runLoad(info.info, -1, 0);
    say("entries info %d fmt %d w %d h %d bpp %d mem %u/%u pos %" PRId64
        " load %d rows %d hash %016" PRIx64
        " orient %d planes %d model %d palette %d %08x %08x%s\n",
        info.rc, info.info.format, info.info.width, info.info.height, info.info.bitsPerPixel,
        info.info.memorySizeLow, info.info.memorySizeHigh, info.after, load.rc, load.trace.rows,
        load.trace.hash, load.bitmap.orientation, load.bitmap.planes, load.bitmap.colorModel,
        load.bitmap.paletteCount, load.bitmap.palette[0], load.bitmap.palette[1], leaks().c_str());
    // A drawing is refused with the file back at 0; any other file is left after the probe's
    // read, which only an empty file, refused otherwise, leaves at 0.
    const bool drawing = info.rc == FLT_ERR_FORMAT && info.after == 0;
    for (int op = 0; sweep && op < QUARNEL_OP_COUNT; ++op) {
        std::string seen;
        // fltInfo receives a handle that is already open, so open is swept only for fltLoad, and
        // write for neither.
        if (op != QUARNEL_OP_OPEN && op != QUARNEL_OP_WRITE) {
            for (int64_t n = 1; n <= kSweepLimit; ++n) {
                const InfoRun run = runInfo(op, n);
                // Fewer calls than n means that the planned failure was never reached, so the
                // calls have all had their turn. With 5 reads in a run, n from 1 to 5 fails one
                // each, and n = 6 finds 5 < 6 and stops.
                if (run.calls < n) break;
                const bool probeCall = n == 1 || (op == QUARNEL_OP_SEEK && n == 2 && drawing);
                if (probeCall) {
                    char what[160];
                    std::snprintf(what, sizeof what, " probe#%" PRId64 " %d %d x %d pos %" PRId64,
                                  n, run.rc, run.info.width, run.info.height, run.after);
                    seen += what;
                } else if (run.rc != codeOf(op, false) &&
                           !(op == QUARNEL_OP_SEEK && run.seeks == n && info.rc != FLT_SUCCESS &&
                             run.rc == info.rc)) {
                    seen += " info#" + std::to_string(n) + " gives " + std::to_string(run.rc);
                }
                const std::string left = leaks();
                if (!left.empty()) seen += " info#" + std::to_string(n) + left;
            }
        }
        if (op != QUARNEL_OP_WRITE) {
            for (int64_t n = 1; n <= kSweepLimit; ++n) {
                const LoadRun run = runLoad(info.info, op, n);
                if (run.calls < n) break;
                const std::string where = " load#" + std::to_string(n);
                // The parse's code is accepted in place of the seek's only if three things hold:
                // the failed seek was the last one made (run.seeks equals n), the intact load
                // failed too, and both gave the same code.
                if (run.rc != codeOf(op, false) && !(op == QUARNEL_OP_SEEK && run.seeks == n &&
                                                     load.rc != FLT_SUCCESS && run.rc == load.rc)) {
                    seen += where + " gives " + std::to_string(run.rc);
                }
                // The count is tested first, which also keeps the index below inside the intact
                // run's hashes. With 3 intact rows, a run that delivers the first 2 unchanged
                // passes, and one that delivers 4 is refused before any comparison.
                bool prefix = run.trace.rows <= load.trace.rows;
                for (size_t i = 0; prefix && i < run.trace.rowHashes.size(); ++i) {
                    prefix = run.trace.rowHashes[i] == load.trace.rowHashes[i];
                }
                if (!prefix) seen += where + " delivers other rows";
                seen += leaks().empty() ? "" : where + leaks();
            }
        }
        say("entries failing %s:%s\n", kOperationNames[op],
            seen.empty() ? " as its kind" : seen.c_str());
    }
    QuarnelFailNone();
}

std::string readBack(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "<none>";
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
}

// Header and rows written for one image; with a planned failure of the n-th write or
// allocation, the codes and the bytes that reached the file.
void traceWriter(Rng& rng, int index) {
    const std::string path = g_dir + "/written.xbm";
    const std::u16string wide(path.begin(), path.end());
    // Widths on both sides of a byte boundary: 8 makes a row of 1 byte and 9 one of 2; 1168 makes
    // 146 and 1169 makes 147. Width 0 gives rows of no bytes.
    static const int32_t widths[] = {0, 1, 7, 8, 9, 15, 16, 17, 100, 1160, 1168, 1169, 1176, 3000};
    const int32_t width = widths[rng.below(sizeof widths / sizeof widths[0])];
    const int32_t height = static_cast<int32_t>(1 + rng.below(4));
    const auto rowBytes = static_cast<uint32_t>((width + 7) / 8);
    // One byte beyond the rows, because the last row may be passed with a length one too large; at
    // width 0 it also gives data() something to point to.
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * static_cast<size_t>(height) + 1);
    for (auto& b : pixels) b = static_cast<uint8_t>(rng.next() >> 56);
    // One name in four is long, 200 to 239 characters; the others have 1 to 20. The 'n' only sets
    // the length, and the loop below replaces it with letters.
    std::string name(
        static_cast<size_t>(rng.below(4) == 0 ? 200 + rng.below(40) : 1 + rng.below(20)), 'n');
    for (auto& c : name) c = static_cast<char>('a' + rng.below(26));
    xbm::XbmHeader header{};
    header.name = name.data();
    header.width = width;
    header.height = height;
    // One hot spot coordinate in three is any 32-bit value, negative ones among them; the others
    // are 0.
    header.xPos = rng.below(3) == 0 ? static_cast<int32_t>(rng.next()) : 0;
    header.yPos = rng.below(3) == 0 ? static_cast<int32_t>(rng.next()) : 0;
    header.invert = static_cast<int32_t>(rng.below(2));
    // Chooses the row length told to xbmWriteRow: exact, one over or one under, the last as + 2 -
    // 3. For width 9, with 2 bytes a row, the three choices pass 2, 3 and 1. The choice holds for
    // all passes of one image.
    const uint32_t extra = rng.below(3);
    for (int pass = 0; pass < 12; ++pass) {
        // Pass 0 is the intact one, passes 1 to 8 fail that write, and passes 9 to 11 fail
        // allocation 1 to 3 (pass - 8). The rows are written even after a header that failed, so
        // the transcript also has the codes the writer gives from then on.
        QuarnelFailNone();
        if (pass >= 1 && pass <= 8) QuarnelFailNth(QUARNEL_OP_WRITE, pass);
        if (pass >= 9) QuarnelFailNth(QUARNEL_OP_ALLOC, pass - 8);
        const int32_t handle = QuarnelOpen(
            wide.c_str(), QUARNEL_OPEN_READ_WRITE | QUARNEL_OPEN_CREATE, QUARNEL_PERMIT_WRITE);
        say("writer %d pass %d w %d h %d header %d", index, pass, width, height,
            xbm::xbmWriteHeader(handle, &header));
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = pixels.data() + static_cast<size_t>(y) * rowBytes;
            say(" %d", xbm::xbmWriteRow(handle, &header, row,
                                        rowBytes + extra - (extra == 2 ? 3 : 0), y == height - 1));
        }
        QuarnelClose(handle);
        const std::string text = readBack(path);
        say(" size %zu hash %016" PRIx64, text.size(), hashBytes(text.data(), text.size()));
        // The text itself is shown only for the intact pass of the first 40 images, and only below
        // 20000 bytes. The rest are told by size and hash, which keeps the transcript short but
        // shows only that a text differs, not where.
        if (index < 40 && pass == 0 && text.size() < 20000) {
            say(" text ");
            hexLine(text.data(), text.size());
        }
        counts();
    }
    QuarnelFailNone();
}

// A host for fltSave: rows from a table of bytes, a getRow that may fail at one row.
struct SaveHost {
    // source is the bitmap the request carries and work the one prepareSave hands out; the row
    // buffer and color record are lent from here as well. failAt is -1 when no row is to fail.
    // asked hashes the row indexes in the order they are requested, so top-down and bottom-up
    // saves can be told apart.
    BitmapRecord source{};
    BitmapRecord work{};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> row;
    uint8_t color[FLT_COLOR_RECORD_SIZE] = {};
    uint32_t rowBytes = 0;
    int32_t prepareResult = FLT_SUCCESS;
    int32_t failAt = -1;
    int32_t failWith = FLT_SUCCESS;
    int prepares = 0;
    int finishes = 0;
    uint64_t asked = 0xCBF29CE484222325ull;
};

// Finds its SaveHost through hostData, which runSave sets on the source bitmap. What it hands out
// points into that host and is not allocated, so finishSave has nothing to free. The outputs are
// filled in even when the result is a refusal.
int32_t FLT_CALL prepareSave(BitmapRecord* bitmap, BitmapRecord** work, int32_t /*one*/,
                             int32_t* convState, uint8_t** rowBuffer, int32_t /*alsoOne*/,
                             int32_t /*hostValue1*/, int32_t /*hostValue2*/, void** colorRecord) {
    auto* host = static_cast<SaveHost*>(bitmap->hostData);
    ++host->prepares;
    *work = &host->work;
    *rowBuffer = host->row.data();
    *colorRecord = host->color;
    *convState = 0;
    return host->prepareResult;
}

// The index is hashed before the test for failure, so the row that fails is part of the record. A
// row past the end of the table leaves the buffer as it was and still reports success.
int32_t FLT_CALL rowToSave(BitmapRecord* bitmap, BitmapRecord* /*work*/, uint8_t* rowBuffer,
                           int32_t rowIndex, int32_t /*one*/, int32_t /*convState*/,
                           int32_t /*hostValue1*/, int32_t /*hostValue2*/, void* /*colorRecord*/) {
    auto* host = static_cast<SaveHost*>(bitmap->hostData);
    host->asked = hashBytes(&rowIndex, sizeof rowIndex, host->asked);
    if (rowIndex == host->failAt) return host->failWith;
    const size_t at = static_cast<size_t>(rowIndex) * host->rowBytes;
    if (host->rowBytes != 0 && at + host->rowBytes <= host->pixels.size()) {
        std::memcpy(rowBuffer, host->pixels.data() + at, host->rowBytes);
    }
    return FLT_SUCCESS;
}

// Takes back what prepareSave lent by clearing the three pointers, and counts the call: traceSaves
// reports a run with a kernel failure in which this was not called exactly once.
int32_t FLT_CALL finishSave(BitmapRecord* bitmap, BitmapRecord** work, int32_t* /*convState*/,
                            uint8_t** rowBuffer, void** colorRecord) {
    auto* host = static_cast<SaveHost*>(bitmap->hostData);
    ++host->finishes;
    *work = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return FLT_SUCCESS;
}

// One image for fltSave. The sizes are passed on as they stand, 0 and negative ones included; it
// is runSave that guards its own buffers against them.
struct SaveShape {
    int32_t width;
    int32_t height;
    int32_t orientation;      // of the source: 1 top-down, anything else bottom-up
    int32_t workOrientation;  // 5 to 8 lay rows along the width
    uint8_t grey;             // of pixel value 0: below 127 inverts
    size_t nameLength;        // of the file name's last component, without ".xbm"
};

// What one save gave. host.source.hostData is set to the host while runSave is running and may not
// point to this copy afterwards, so callers read the counters and hashes and leave the bitmaps
// alone.
struct SaveRun {
    int32_t rc = 0;
    std::string text;
    SaveHost host;
};

// Saves one shape and returns the code, the file's text and the host's record. The pixels are
// drawn from the caller's generator, which moves on, so a caller that wants the same image again
// must put the generator back first. A negative op plans no kernel failure, a negative failAt no
// failing row, and calls may be null.
SaveRun runSave(const SaveShape& shape, Rng& pixels, int op, int64_t nth, int32_t failAt,
                int32_t prepareResult, int64_t* calls) {
    SaveRun run;
    SaveHost& host = run.host;
    host.work.width = shape.width;
    host.work.height = shape.height;
    host.work.orientation = shape.workOrientation;
    // The number of rows in the pixel table. Where the work bitmap lays its rows along the width
    // there are as many as the width: 20 by 3 with orientation 6 gives 20, with orientation 1 it
    // gives 3.
    const int32_t lines =
        shape.workOrientation >= 5 && shape.workOrientation <= 8 ? shape.width : shape.height;
    // A width of 0 or -1 gives rows of no bytes, and the test on lines keeps a negative count from
    // turning into a huge size below.
    host.rowBytes = shape.width > 0 ? static_cast<uint32_t>((shape.width + 7) / 8) : 0;
    host.pixels.resize(static_cast<size_t>(host.rowBytes) *
                       static_cast<size_t>(lines > 0 ? lines : 0));
    for (auto& b : host.pixels) b = static_cast<uint8_t>(pixels.next() >> 56);
    // The additional byte keeps the row buffer's pointer usable when a row has no bytes.
    host.row.assign(host.rowBytes + 1, 0);
    host.color[FLT_COLOR_RECORD_GREY_OFFSET] = shape.grey;
    host.failAt = failAt;
    // A code of its own for each row: row 2 fails with -1002. In the transcript it shows whether
    // fltSave hands on the callback's code or puts another in its place.
    host.failWith = failAt >= 0 ? -1000 - failAt : FLT_SUCCESS;
    host.prepareResult = prepareResult;
    host.source.width = shape.width;
    host.source.height = shape.height;
    host.source.orientation = shape.orientation;
    host.source.hostData = &host;
    const std::string path = g_dir + "/" + std::string(shape.nameLength, 's') + ".xbm";
    const std::u16string wide(path.begin(), path.end());
    unlink(path.c_str());
    SaveRequest request{};
    request.fileName = wide.c_str();
    request.bitmap = &host.source;
    request.bitsPerPixel = 1;
    request.prepare = prepareSave;
    request.getRow = rowToSave;
    request.finish = finishSave;
    QuarnelFailNone();
    if (op >= 0) QuarnelFailNth(static_cast<QuarnelOperation>(op), nth);
    run.rc = fltSave(&request);
    if (calls != nullptr) *calls = op >= 0 ? QuarnelCalls(static_cast<QuarnelOperation>(op)) : 0;
    QuarnelFailNone();
    run.text = readBack(path);
    unlink(path.c_str());
    return run;
}

// fltSave on images of many shapes: the text, the rows asked for, finish called once; a getRow
// or prepare that fails; and every kernel operation failing at each of its calls, which must
// give its code and leave the start of the intact text or no file.
void traceSaves() {
    // Besides plain sizes: no width, no height, a negative width, rows on both sides of a byte
    // boundary (1168 is 146 bytes, 1169 is 147), one tall image of 9000 rows, work orientations 6
    // and 7, long names, and a grey of 126, the highest that still inverts.
    static const SaveShape shapes[] = {
        {10, 2, 1, 1, 255, 5},   {0, 3, 1, 1, 255, 5},     {8, 0, 1, 1, 255, 5},
        {1, 1, 1, 1, 0, 5},      {9, 5, 0, 1, 255, 5},     {16, 16, 0, 1, 0, 5},
        {1168, 2, 1, 1, 255, 5}, {1169, 2, 1, 1, 255, 5},  {1176, 3, 0, 1, 100, 5},
        {3000, 3, 1, 1, 255, 5}, {9400, 40, 1, 1, 255, 5}, {80000, 2, 1, 1, 0, 5},
        {1, 9000, 1, 1, 255, 5}, {20, 3, 1, 6, 255, 5},    {7, 30, 0, 7, 0, 5},
        {33, 4, 1, 1, 255, 217}, {-1, 2, 1, 1, 255, 5},    {12, 3, 1, 1, 126, 218},
    };
    uint64_t seed = 0x5A7E;
    for (const SaveShape& shape : shapes) {
        // Every shape has a seed of its own, so a shape added at the end of the table leaves the
        // pixels of the others as they were.
        Rng pixels{seed++};
        // The generator as it stands before the first draw. Each later run is preceded by putting
        // it back; without that a failing save would have other pixels, and its text could not be
        // the start of the intact one.
        const Rng start = pixels;
        int64_t ignored = 0;
        const SaveRun clean = runSave(shape, pixels, -1, 0, -1, FLT_SUCCESS, &ignored);
        say("save %d x %d orient %d/%d grey %u name %zu: rc %d size %zu hash %016" PRIx64
            " asked %016" PRIx64 " prepares %d finishes %d%s\n",
            shape.width, shape.height, shape.orientation, shape.workOrientation, shape.grey,
            shape.nameLength, clean.rc, clean.text.size(),
            hashBytes(clean.text.data(), clean.text.size()), clean.host.asked, clean.host.prepares,
            clean.host.finishes, leaks().c_str());
        const int32_t lines =
            shape.workOrientation >= 5 && shape.workOrientation <= 8 ? shape.width : shape.height;
        for (const int32_t at : {0, lines / 2, lines - 1}) {
            // The first, middle and last row fail: of 5 rows, these are 0, 2 and 4. An image
            // without rows has none to fail; with one row the same run is recorded three times.
            if (at < 0 || lines <= 0) continue;
            pixels = start;
            const SaveRun run = runSave(shape, pixels, -1, 0, at, FLT_SUCCESS, nullptr);
            say("save failing getRow %d: rc %d size %zu hash %016" PRIx64 " finishes %d%s\n", at,
                run.rc, run.text.size(), hashBytes(run.text.data(), run.text.size()),
                run.host.finishes, leaks().c_str());
        }
        pixels = start;
        // The 0 is the result prepareSave returns to refuse, so this run tests a refusal only
        // while FLT_SUCCESS has another value.
        const SaveRun refused = runSave(shape, pixels, -1, 0, -1, 0, nullptr);
        say("save failing prepare: rc %d size %zu finishes %d%s\n", refused.rc, refused.text.size(),
            refused.host.finishes, leaks().c_str());
        for (int op = 0; op < QUARNEL_OP_COUNT; ++op) {
            // Reads are left out here, so the sweep covers allocation, open, write and seek.
            if (op == QUARNEL_OP_READ) continue;
            std::string seen;
            for (int64_t n = 1; n <= kSweepLimit; ++n) {
                pixels = start;
                int64_t calls = 0;
                const SaveRun run = runSave(shape, pixels, op, n, -1, FLT_SUCCESS, &calls);
                if (calls < n) break;
                const std::string where = " #" + std::to_string(n);
                if (run.rc != codeOf(op, true)) seen += where + " gives " + std::to_string(run.rc);
                // What is left must be strictly shorter than the intact text and agree with its
                // beginning. Of an intact 300 bytes, the first 200 pass; all 300 are reported,
                // since a save that failed should not leave a complete file.
                if (run.text != "<none>" &&
                    (run.text.size() >= clean.text.size() ||
                     clean.text.compare(0, run.text.size(), run.text) != 0)) {
                    seen += where + " leaves other text";
                }
                if (run.host.finishes != 1)
                    seen += where + " finishes " + std::to_string(run.host.finishes);
                seen += leaks().empty() ? "" : where + leaks();
            }
            say("save failing %s:%s\n", kOperationNames[op],
                seen.empty() ? " as its kind" : seen.c_str());
        }
    }
}

// XBM-like text: mostly well formed, with every kind of fault the reader has to take.
std::string makeInput(Rng& rng, int index) {
    std::string text;
    const bool shorts = rng.below(2) == 0;
    // Each seventh input may be up to 2000 pixels wide, the others up to 70.
    const auto width = static_cast<int32_t>(1 + rng.below(index % 7 == 0 ? 2000 : 70));
    const auto height = static_cast<int32_t>(1 + rng.below(6));
    // A quarter of the files end lines with CR LF. Of the rest one in eight has a lone CR, so in
    // all 3 in 32 have CR and 21 in 32 have LF.
    const char* eol = rng.below(4) == 0 ? "\r\n" : (rng.below(8) == 0 ? "\r" : "\n");
    // "shortcut" contains "short", so a reader that looked for the element type by that word alone
    // would meet it in the name of a char array as well.
    std::string name = rng.below(6) == 0 ? "shortcut" : "img";
    text += "#define " + name + "_width " + std::to_string(width) + eol;
    text += "#define " + name + "_height " + std::to_string(height) + eol;
    if (rng.below(4) == 0) text += "#define " + name + "_x_hot 3" + eol;
    text += std::string("static ") + (shorts ? "unsigned short " : "unsigned char ") + name +
            "_bits[] = {";
    if (rng.below(3) == 0) text += eol;
    // Each row begins a new element: width 17 takes 2 shorts or 3 bytes.
    const int32_t perRow = shorts ? (width + 15) / 16 : (width + 7) / 8;
    const uint32_t perLine = 1 + rng.below(rng.below(5) == 0 ? 80 : 16);
    const char* separators[] = {", ", ",", " , ", ",\t", " ,"};
    const char* separator = separators[rng.below(5)];
    const char* indent = rng.below(3) == 0 ? "\t" : "   ";
    // One value too few, the right number, or one too many. For width 17 and height 2 in bytes
    // that is 5, 6 or 7; a single byte's image can come out with no value at all.
    const int64_t count = static_cast<int64_t>(perRow) * height + rng.below(3) - 1;
    for (int64_t i = 0; i < count; ++i) {
        if (i % perLine == 0) text += indent;
        char value[16];
        // Four values in twenty take an unusual form: decimal, octal, negative, or 0X with up to
        // eight digits, which may be more than the element holds. The other sixteen are the usual
        // padded hex.
        const uint32_t form = rng.below(20);
        const auto v = static_cast<uint32_t>(rng.next());
        if (form == 0)
            std::snprintf(value, sizeof value, "%u", v & 0xFFFF);
        else if (form == 1)
            std::snprintf(value, sizeof value, "0%o", v & 0xFFFF);
        else if (form == 2)
            std::snprintf(value, sizeof value, "-%u", v & 0xFF);
        else if (form == 3)
            std::snprintf(value, sizeof value, "0X%X", v);
        else if (shorts)
            std::snprintf(value, sizeof value, "0x%04x", v & 0xFFFF);
        else
            std::snprintf(value, sizeof value, "0x%02x", v & 0xFF);
        text += value;
        if (i + 1 < count) {
            text += separator;
            if ((i + 1) % perLine == 0) {
                // Takes off the blank after the comma, so that the line ends in the comma as such
                // files are commonly written.
                text.erase(text.find_last_not_of(" \t") + 1);
                text += eol;
            }
        }
    }
    text += " };";
    if (rng.below(4) != 0) text += eol;

    // Faults: bytes changed, inserted or removed, and runs of blanks, commas and long values.
    static const char alphabet[] = "0123456789abcdefxX,,,   \t\n\r\v\f{};#_-+zZ\x7f\x80\xff\x01";
    // A quarter of the inputs stay well formed here, and the others get 0 to 5 edits. The loop
    // also ends when erasing has emptied the text, because below() cannot take a size of 0.
    const uint32_t edits = rng.below(4) == 0 ? 0 : rng.below(6);
    for (uint32_t e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = rng.below(static_cast<uint32_t>(text.size()));
        const char c = alphabet[rng.below(sizeof alphabet - 1)];
        switch (rng.below(6)) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(at, 1, c);
                break;
            case 2:
                text.erase(at, 1);
                break;
            case 3:
                text.insert(at, std::string(200 + rng.below(120), rng.below(2) ? ' ' : '\n'));
                break;
            case 4:
                text.insert(at, std::string(250 + rng.below(20), rng.below(2) ? '0' : ','));
                break;
            default: {
                std::string run;
                while (run.size() < 300) run += rng.below(2) ? "0x00," : "0x00, ";
                text.insert(at, run);
            }
        }
    }
    // One input in ten is cut. The 1 added lets the whole length be drawn too and keeps below()
    // from getting 0 for an empty text.
    if (rng.below(10) == 0) text.resize(rng.below(static_cast<uint32_t>(text.size()) + 1));
    return text;
}

// Data in the layouts the vector decoders take, "0xNN, ", "0xNN , ", "0xNN," and "0xNNNN, ", in
// runs of every length, with the small departures from them that must leave a run to the general
// parser: other cases, other digit counts, other blanks, stray bytes, cut lines.
std::string makeRunInput(Rng& rng) {
    const bool shorts = rng.below(2) == 0;
    const auto width = static_cast<int32_t>(1 + rng.below(rng.below(8) == 0 ? 2000 : 300));
    const auto height = static_cast<int32_t>(1 + rng.below(8));
    const char* eol = rng.below(4) == 0 ? "\r\n" : (rng.below(8) == 0 ? "\r" : "\n");
    std::string text = "#define r_width " + std::to_string(width) + eol + "#define r_height " +
                       std::to_string(height) + eol + "static " +
                       (shorts ? "unsigned short" : "unsigned char") + " r_bits[] = {" + eol;
    const int32_t perRow = shorts ? (width + 15) / 16 : (width + 7) / 8;
    const int64_t count = static_cast<int64_t>(perRow) * height + rng.below(3) - 1;
    const uint32_t perLine = 1 + rng.below(rng.below(6) == 0 ? 70 : 16);
    // The separator of the run: as most files have it, as this module writes it, or no blank.
    const uint32_t layout = rng.below(3);
    const char* const usual = layout == 1 && !shorts ? " , " : (layout == 2 ? "," : ", ");
    // 0 turns the faults off, for a third of the inputs. Otherwise it is 20 to 419, and about one
    // value in that many departs from the layout; the separators draw for themselves at the same
    // rate. High rates leave long undisturbed runs, low ones break them early.
    const uint32_t faultRate = rng.below(3) == 0 ? 0 : 20 + rng.below(400);
    static const char* const separators[] = {",", " ,", ",\t", ",  ", "\t,", ", "};
    static const char strays[] = "gGz}{-+;#xX\x80\x7f\t\v,";
    for (int64_t i = 0; i < count; ++i) {
        if (i % perLine == 0) text += rng.below(4) == 0 ? "\t" : "   ";
        const auto v = static_cast<uint32_t>(rng.next());
        char value[24];
        // 9 is the regular form. The faults 0 to 3 are a capital X with capital digits, a value
        // without padding, three digits, and the digit count of the other element type; 4 puts a
        // stray byte behind two digits, and 5 falls through to the regular form.
        const uint32_t form = faultRate != 0 && rng.below(faultRate) == 0 ? rng.below(6) : 9;
        if (form == 0) {
            std::snprintf(value, sizeof value, "0X%0*X", shorts ? 4 : 2,
                          v & (shorts ? 0xFFFF : 0xFF));
        } else if (form == 1) {
            std::snprintf(value, sizeof value, "0x%x", v & 0xF);
        } else if (form == 2) {
            std::snprintf(value, sizeof value, "0x%03x", v & 0xFFF);
        } else if (form == 3) {
            std::snprintf(value, sizeof value, "0x%0*x", shorts ? 2 : 4,
                          v & (shorts ? 0xFF : 0xFFFF));
        } else if (form == 4) {
            std::snprintf(value, sizeof value, "0x%02X%c", v & 0xFF,
                          strays[rng.below(sizeof strays - 1)]);
        } else {
            // One regular value in eight has capital digits after a small x, even in inputs
            // without faults, so a run mixes both cases.
            std::snprintf(value, sizeof value, rng.below(8) == 0 ? "0x%0*X" : "0x%0*x",
                          shorts ? 4 : 2, v & (shorts ? 0xFFFF : 0xFF));
        }
        text += value;
        if (i + 1 == count) break;
        if (faultRate != 0 && rng.below(faultRate) == 0) {
            text += separators[rng.below(sizeof separators / sizeof separators[0])];
        } else {
            text += usual;
        }
        if ((i + 1) % perLine == 0) {
            // Half the line ends keep the blank of the separator and half lose it, so the end of a
            // run meets both.
            if (rng.below(2) == 0) text.erase(text.find_last_not_of(" \t") + 1);
            text += eol;
            // In inputs with faults a line of 0 to 299 spaces may follow: one line in 6 at a rate
            // of 20, one in 105 at 419.
            if (faultRate != 0 && rng.below(faultRate / 4 + 1) == 0)
                text += std::string(rng.below(300), ' ') + eol;
        }
    }
    text += " };";
    text += eol;
    if (rng.below(12) == 0) text.resize(rng.below(static_cast<uint32_t>(text.size()) + 1));
    return text;
}

void traceParseTable() {
    // Signs, prefixes without digits, digits outside the base, and values on both sides of the
    // 32-bit limits, signed and unsigned, in decimal, octal and hex.
    static const char* const cases[] = {"",
                                        " ",
                                        "0",
                                        "00",
                                        "0x",
                                        "0X",
                                        "0x0",
                                        "0xg",
                                        "0x1g",
                                        "08",
                                        "019",
                                        "0777",
                                        "+0x1F,",
                                        "-17",
                                        "+-1",
                                        "-+1",
                                        "- 5",
                                        "  42",
                                        " \t\v\f\r\n12",
                                        "\x7f"
                                        "1",
                                        "9",
                                        "z",
                                        "Z",
                                        "0z",
                                        "2147483647",
                                        "2147483648",
                                        "-2147483648",
                                        "-2147483649",
                                        "4294967295",
                                        "4294967296",
                                        "0xFFFFFFFF",
                                        "0x100000000",
                                        "0xffffffff0",
                                        "037777777777",
                                        "040000000000",
                                        "0x7FFFFFFF",
                                        "0x80000000",
                                        "-0x80000000",
                                        "-0x80000001",
                                        "999999999999999999999",
                                        "-999999999999999999999",
                                        "0x00000000000000000001",
                                        "429496729",
                                        "4294967290",
                                        "4294967299",
                                        "0x0FFFFFFFF",
                                        "-0",
                                        "-0x",
                                        "0xABCDEFabcdef",
                                        "1e5",
                                        "0b101"};
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char* c : cases) {
        const char* end = nullptr;
        const int32_t v = xbm::xbmParseLong(c, &end);
        say("parse \"%s\" -> %d end %td\n", c, v, end - c);
        h = hashBytes(&v, sizeof v, h);
    }
    Rng rng{0xABC};
    for (int i = 0; i < 200000; ++i) {
        char text[48];
        // 0 to 46 characters, which leaves room in the 48 bytes for the terminating zero. The pool
        // holds mostly characters a number may contain, so that many of the strings parse some way
        // before they stop.
        const uint32_t n = rng.below(sizeof text - 1);
        static const char pool[] = "0123456789abcdefxXzZ+- \t,";
        for (uint32_t k = 0; k < n; ++k) text[k] = pool[rng.below(sizeof pool - 1)];
        text[n] = 0;
        const char* end = nullptr;
        const int32_t v = xbm::xbmParseLong(text, &end);
        const int64_t at = end - text;
        h = hashBytes(&v, sizeof v, h);
        h = hashBytes(&at, sizeof at, h);
        // A null end pointer must give the same value.
        const int32_t again = xbm::xbmParseLong(text, nullptr);
        // Prints nothing while the two calls agree, so a line here is itself a sign of trouble,
        // apart from any difference between the transcripts.
        if (again != v) say("parse \"%s\": %d with end, %d without\n", text, v, again);
    }
    say("parse table %016" PRIx64 "\n", h);
}

// Lines of runs of blanks, text and single control, DEL and high bytes, placed at every
// distance from the start of a read and from the block edges of a scan.
void traceLineSweep() {
    QuarnelFailNone();
    Rng rng{0x11E5};
    constexpr size_t kChunk = 512;
    constexpr int kChunks = 4000;
    std::string text;
    static const char specials[] = "\n\n\n\r\t\t\v\f\x7f\x80\xff\x01\x1f";
    for (int c = 0; c < kChunks; ++c) {
        std::string chunk;
        while (chunk.size() < kChunk) {
            const uint32_t kind = rng.below(10);
            // One run in four may reach 299 bytes, the others 39. A run of 0 adds nothing, and the
            // loop simply draws again.
            const size_t run = rng.below(rng.below(4) == 0 ? 300 : 40);
            if (kind < 4)
                chunk.append(run, ' ');
            else if (kind < 7)
                for (size_t k = 0; k < run; ++k) chunk += "0x12, "[k % 6];
            else if (kind < 8)
                chunk.append(run, 'a');
            else if (kind < 9)
                chunk += specials[rng.below(sizeof specials - 1)];
            else
                chunk.append(1, '\0');
        }
        // Cut to exactly 512 bytes, so that chunk c begins at c * 512 and the starts below can be
        // reckoned without an index.
        chunk.resize(kChunk);
        text += chunk;
    }
    writeInput(text);
    const int32_t handle = openInput();
    uint64_t h = 0xCBF29CE484222325ull;
    for (int c = 0; c < kChunks; ++c) {
        // A start 0 to 63 bytes into the chunk, which gives every alignment within a 64-byte
        // block. For c = 3 and a draw of 10 it is 3 * 512 + 10 = 1546.
        const auto start = static_cast<int32_t>(static_cast<size_t>(c) * kChunk + rng.below(64));
        QuarnelSeek(handle, start, 0, QUARNEL_SEEK_START);
        for (int k = 0; k < 6; ++k) {
            char buffer[xbm::kLineBufferSize];
            std::memset(buffer, 0xA5, sizeof buffer);
            uint32_t consumed = 777;
            const int32_t rc = xbm::xbmReadLine(handle, buffer, &consumed);
            const int64_t r[3] = {rc, consumed, position(handle)};
            h = hashBytes(r, sizeof r, h);
            // The whole buffer goes into the hash with the A5 bytes the reader left alone, as
            // traceLines prints it. All starts share one hash, so to find which one differs, print
            // r inside this loop.
            h = hashBytes(buffer, sizeof buffer, h);
            if (rc != FLT_SUCCESS) break;
        }
    }
    QuarnelClose(handle);
    say("line sweep %016" PRIx64, h);
    counts();
}

// fltInfo on the first bytes of drawings and of near-drawings, and on soups of their tokens.
void traceDrawings() {
    static const char* const cases[] = {"999\nDXF comment\n",
                                        "999",
                                        "  999  \n",
                                        "\t999\r\n0\nSECTION\n",
                                        "0\nSECTION\n",
                                        "0\nsection\n",
                                        "  0\r\n  SeCtIoN\r\n",
                                        "0 SECTION",
                                        "0\nHEADER\n",
                                        "0",
                                        "0\n",
                                        "00\nSECTION\n",
                                        "9999\n",
                                        "999x",
                                        "SECTION\n0\n",
                                        "0\nSECTIONS\n",
                                        "0\x0cSECTION",
                                        "",
                                        " \t\r\n",
                                        "0\n\n\n\tSECTION",
                                        "0 section #define a_width 8",
                                        "0\vSECTION"};
    uint64_t h = 0xCBF29CE484222325ull;
    Rng rng{0xD7F};
    // The table comes first and then 4000 texts made of up to five pieces. The results of the
    // table are also printed singly; the made ones show only in the common hash.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] + 4000; ++i) {
        std::string text;
        if (i < sizeof cases / sizeof cases[0]) {
            text = cases[i];
        } else {
            static const char* const pieces[] = {
                "0", "999", "SECTION", "section", "Section",
                " ", "\n",  "\r",      "\t",      "\v",
                "x", "00",  "99",      "\0",      "#define a_width 8\n"};
            const uint32_t n = rng.below(6);
            // The 15 is the number of pieces and has to change with the list.
            for (uint32_t k = 0; k < n; ++k) text += pieces[rng.below(15)];
            // A quarter of the texts get up to 1099 spaces in front, which pushes the first token
            // away from the start of the file. A third end in a complete 8 by 1 image, so that a
            // text not taken for a drawing can still succeed.
            if (rng.below(4) == 0) text.insert(0, std::string(rng.below(1100), ' '));
            if (rng.below(3) == 0)
                text +=
                    "\n#define a_width 8\n#define a_height 1\nstatic char a_bits[] = { 0x01 };\n";
        }
        writeInput(text);
        const InfoRun run = runInfo(-1, 0);
        const int64_t r[4] = {run.rc, run.info.width, run.info.height, run.after};
        h = hashBytes(r, sizeof r, h);
        if (i < sizeof cases / sizeof cases[0])
            say("drawing %zu: %d pos %" PRId64 "\n", i, run.rc, run.after);
    }
    say("drawings %016" PRIx64 "%s\n", h, leaks().c_str());
}

// Handle numbers as files open and close in a shuffled order: the lowest free one is reused.
void traceHandles() {
    QuarnelFailNone();
    Rng rng{0x4A4D};
    std::vector<int32_t> open;
    uint64_t h = 0xCBF29CE484222325ull;
    for (int step = 0; step < 6000; ++step) {
        // Below 900 open files two steps in three open one, so the number climbs until it reaches
        // 900, where a step must close. The closed entry is replaced by the last one, which keeps
        // the list dense and the order of closing shuffled.
        if (open.size() < 900 && (open.empty() || rng.below(3) != 0)) {
            const int32_t handle = openInput();
            h = hashBytes(&handle, sizeof handle, h);
            // A refused open goes into the hash but not into the list, since there is nothing to
            // close.
            if (handle >= 0) open.push_back(handle);
        } else {
            const size_t at = rng.below(static_cast<uint32_t>(open.size()));
            QuarnelClose(open[at]);
            open[at] = open.back();
            open.pop_back();
        }
    }
    // Numbers that no open file has here. Read, seek and write on them are hashed for their codes,
    // and close has to put up with them as well.
    const int32_t bogus[] = {-1, -2, INT32_MIN, INT32_MAX, 5000, 1 << 20};
    for (const int32_t b : bogus) {
        char c = 0;
        const int64_t r[3] = {QuarnelRead(b, &c, 1), QuarnelSeek(b, 0, 0, QUARNEL_SEEK_CURRENT),
                              QuarnelWrite(b, &c, 1)};
        h = hashBytes(r, sizeof r, h);
        QuarnelClose(b);
    }
    // Seeks from every origin, valid or not, with offsets that overflow or go below zero.
    const int32_t probe = openInput();
    const int32_t origins[] = {-1, 0, 1, 2, 3, 1000};
    // The low and the high half of a 64-bit offset: {-1, -1} is -1, and {3, 1} is 4294967299.
    const int32_t halves[][2] = {{0, 0},          {5, 0},         {-1, -1},
                                 {-100, -1},      {INT32_MAX, 0}, {0, INT32_MAX},
                                 {-1, INT32_MAX}, {0, INT32_MIN}, {3, 1}};
    for (const int32_t origin : origins) {
        for (const auto& half : halves) {
            // Back to 2 before each attempt, so that a result does not depend on the seek before
            // it. The position hashed after the attempt shows whether a refused seek moved the
            // file.
            QuarnelSeek(probe, 2, 0, QUARNEL_SEEK_START);
            const int64_t r[2] = {QuarnelSeek(probe, half[0], half[1], origin), position(probe)};
            h = hashBytes(r, sizeof r, h);
        }
    }
    QuarnelClose(probe);
    // The first count is taken while the listed files are still open, the second after all have
    // been closed, so a handle that close does not give back shows there.
    say("handles %016" PRIx64 " open %d", h, QuarnelOpenHandles());
    for (const int32_t handle : open) QuarnelClose(handle);
    say(" after %d", QuarnelOpenHandles());
    counts();
}

}  // namespace

// The one argument is the number of inputs made by each of the two generators. Text that is no
// number becomes 0, which leaves only the fixed traces. The exit code does not tell whether
// behaviour is right: that lies in comparing two transcripts.
int main(int argc, char** argv) {
    const int inputs = argc > 1 ? std::atoi(argv[1]) : 3000;
    char dir[] = "/tmp/same_behaviour.XXXXXX";
    // The name of the folder is different in every run, so no path may be printed: it would make
    // two equal transcripts differ.
    if (mkdtemp(dir) == nullptr) return 1;
    g_dir = dir;
    g_path = g_dir + "/input.xbm";
    g_wide.assign(g_path.begin(), g_path.end());

    traceParseTable();
    // traceHandles opens the scratch file but does not write it, so it must exist by now. Its
    // content is fixed because the reads and seeks there act on it.
    writeInput("#define a_width 8\n");
    traceHandles();
    traceLineSweep();
    traceSaves();
    traceDrawings();
    // Shared by the inputs, the start offsets, the widths and traceWriter. None of these draws
    // depends on what the codec returned, so a tree that behaves differently on one input still
    // gets the same inputs after it, and the difference stays where it arose.
    Rng rng{0x5A3EBE4A};
    for (int i = 0; i < inputs; ++i) {
        const std::string text = makeInput(rng, i);
        writeInput(text);
        say("== input %d size %zu hash %016" PRIx64 "\n", i, text.size(),
            hashBytes(text.data(), text.size()));
        traceLines(0);
        if (!text.empty()) traceLines(rng.below(static_cast<uint32_t>(text.size())));
        xbm::XbmHeader header{};
        traceHeader(0, header);
        traceHeader(rng.below(static_cast<uint32_t>(text.size()) + 1), header);
        // The header's own width if it is 1 to 4999, else 12; then sizes around the boundaries of
        // one and two bytes; and one at random. Each is decoded as short and as char data, so one
        // of the two readings disagrees with the elements in the file.
        const int32_t widths[] = {header.width > 0 && header.width < 5000 ? header.width : 12,
                                  1,
                                  9,
                                  16,
                                  17,
                                  static_cast<int32_t>(1 + rng.below(300))};
        for (const int32_t w : widths) {
            for (uint8_t isChar = 0; isChar < 2; ++isChar) {
                traceRows(w, isChar, header.dataOffset, 0);
            }
        }
        traceRows(10, 1, header.dataOffset, 1);
        traceEntries();
        traceWriter(rng, i);
    }
    // A generator of its own, so the run inputs stay the same whatever number of draws the first
    // loop made.
    Rng runs{0x7275AB};
    for (int i = 0; i < inputs; ++i) {
        const std::string text = makeRunInput(runs);
        writeInput(text);
        say("== runs %d size %zu hash %016" PRIx64 "\n", i, text.size(),
            hashBytes(text.data(), text.size()));
        // Only one input in ten goes through the failure sweeps, which repeat the load for each
        // kernel call; the others record the intact runs alone.
        traceEntries(i % 10 == 0);
    }
    // rmdir removes only an empty folder, so both remaining files go first; the files of the saves
    // were removed by runSave.
    unlink(g_path.c_str());
    unlink((g_dir + "/written.xbm").c_str());
    rmdir(dir);
    return 0;
}
