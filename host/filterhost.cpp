/*
 * Loads an image filter module at run time, drives its info, load and save entry points, and turns
 * their results into a Status with words. A load probes the file for its size, then deliverRow
 * hands the decoded rows to a sink; the sink of Module::load stores them in a Bitmap that
 * allocates blocks as they are reached. A save runs the other way: prepareRows, fillRow and
 * finishRows feed the module from a RowSource. Each operation keeps its state in a context on its
 * own stack, where a callback's exception waits until the entry point has returned.
 */
#include "xbmfilter/filterhost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "library.h"
#include "xbmbase/checked.h"
#include "xbmbase/utf.h"
#include "xbmfilter/quarnel.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ headers of mingw-w64 define it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace xbmhost {
namespace {

// A bitmap's rows are allocated in blocks of about this size as the load reaches them.
constexpr uint32_t kBitmapBlockBytes = uint32_t{1} << 20;

// A program's callback failed: what it said, for the operation's Status.
using Failure = std::optional<Status>;

// Returns the code it was given, so that a callback can record the failure and stop the module in
// one statement. Null words mean the code's standard words.
int32_t keep(Failure& failure, int32_t code, const char* words) noexcept {
    try {
        failure.emplace(words != nullptr ? Status{code, words} : Status::of(code));
    } catch (const std::bad_alloc&) {
        // Making the words can itself run out of memory. An empty Status needs no allocation, so
        // the code survives even when the message does not.
        failure.emplace();
        failure->code = code;
    }
    return code;
}

// Runs one of the program's callbacks. No exception may cross the module, so one that the
// callback throws is kept for the operation's Status and the module is told to stop.
template <typename Call>
int32_t guarded(Failure& failure, const Call& call) noexcept {
    try {
        // A code that the callback returns by itself passes through without being recorded;
        // failure is set only for an exception.
        return call();
    } catch (const std::bad_alloc&) {
        return keep(failure, FLT_ERR_NO_MEMORY, "out of memory (FLT_ERR_NO_MEMORY)");
    } catch (const std::exception& e) {
        return keep(failure, FLT_ERR_BUFFER, e.what());
    } catch (...) {
        return keep(failure, FLT_ERR_BUFFER, "the program's callback failed (FLT_ERR_BUFFER)");
    }
}

// A file the module could not open, with the system's reason when it gave one.
Status openFailure(const char* what) {
    // The reason belongs to this operation only because each caller clears the system's error
    // before it calls the kernel or the module.
    const std::string why = library::systemError();
    if (why.empty()) return Status::of(FLT_ERR_OPEN);
    return Status{FLT_ERR_OPEN, std::string("the file could not be ") + what + ": " + why + " (" +
                                    resultName(FLT_ERR_OPEN) + ")"};
}

// The module's limit on an identifier, which it derives from the name's last component: a
// name whose component holds a unit above 255 makes an empty one, however long.
constexpr size_t kIdentifierMax = 221;

// Counts UTF-16 units after the last slash of either kind: "a/pic.xbm" gives 7, and a name that
// ends in a slash gives 0.
size_t identifierLength(std::u16string_view name) {
    const size_t separator = name.find_last_of(u"/\\");
    const std::u16string_view last =
        separator == std::u16string_view::npos ? name : name.substr(separator + 1);
    for (const char16_t unit : last) {
        if (unit > 0xFF) return 0;
    }
    return last.size();
}

// The module's result, unless a callback of the program's stopped it.
Status outcome(int32_t result, Failure& failure) {
    // The kept failure comes first because it holds the callback's own words, while the module's
    // result is no more than a code. It is moved out, so this is called once per operation.
    if (failure) return std::move(*failure);
    return Status::of(result);
}

// What the save callbacks work with: the request's source bitmap points here.
struct SaveContext {
    // Not owned. It must outlive the save_ call, during which the callbacks read from it.
    RowSource* source = nullptr;
    // prepareRows hands the module pointers to work, row and colorRecord, so the context must stay
    // in place until save_ returns.
    BitmapRecord work{};
    std::vector<uint8_t> row;
    uint8_t colorRecord[FLT_COLOR_RECORD_SIZE] = {};
    Failure failure;
    bool prepared = false;  // the module asked for the rows
};

// What deliverRow works with, reached through the request's userData. loadRows fills it by
// position, so the order of the fields matters.
struct LoadContext {
    const RowSink* sink;
    uint32_t rowBytes;
    ImageInfo* info;
    bool started = false;
    Failure failure;
};

// Gives the sink the row length computed from the probed width, as the module passes none in this
// call.
int32_t FLT_CALL deliverRow(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t /*flags*/,
                            int32_t rowIndex, int32_t /*rowCount*/, int32_t /*callbackTag*/) {
    auto* context = static_cast<LoadContext*>(userData);
    if (!context->started) {
        // The module installs its palette before the first row.
        context->started = true;
        // With fewer than two palette entries, info keeps the white and black it started with. The
        // copy comes before the sink runs, so a sink may already read the palette for row 0.
        if (bitmap != nullptr && bitmap->paletteCount >= 2) {
            context->info->palette[0] = bitmap->palette[0];
            context->info->palette[1] = bitmap->palette[1];
        }
    }
    return guarded(context->failure,
                   [&] { return (*context->sink)(row, rowIndex, context->rowBytes); });
}

int32_t FLT_CALL prepareRows(BitmapRecord* bitmap, BitmapRecord** workBitmap, int32_t /*one*/,
                             int32_t* convState, uint8_t** rowBuffer, int32_t /*alsoOne*/,
                             int32_t /*hostValue1*/, int32_t /*hostValue2*/, void** colorRecord) {
    auto* context = static_cast<SaveContext*>(bitmap->hostData);
    // Set before anything can fail: from here on save() no longer takes FLT_ERR_TEXT for a refusal
    // of the file name.
    context->prepared = true;
    const int32_t prepared = guarded(context->failure, [context] {
        context->work = BitmapRecord{};
        context->work.width = context->source->width();
        context->work.height = context->source->height();
        context->work.orientation = FLT_ORIENTATION_TOP_DOWN;
        context->work.bitsPerPixel = 1;
        // A width of 10 gives a stride of 2 bytes, and the buffer below then has 3.
        context->work.stride = static_cast<int32_t>(rowBytesFor(context->work.width));
        // One spare byte keeps the buffer non-null for an image of width 0.
        context->row.assign(rowBytesFor(context->work.width) + 1, 0);
        // An XBM file always keeps 1 for black: the module inverts when value 0 is the dark one.
        context->colorRecord[FLT_COLOR_RECORD_GREY_OFFSET] = context->source->greyOfZero();
        return int32_t{FLT_SUCCESS};
    });
    // On failure the module's output pointers stay untouched; they are set only once the buffer
    // exists.
    if (prepared != FLT_SUCCESS) return prepared;
    *workBitmap = &context->work;
    *rowBuffer = context->row.data();
    *colorRecord = context->colorRecord;
    *convState = 0;
    return FLT_SUCCESS;
}

int32_t FLT_CALL fillRow(BitmapRecord* bitmap, BitmapRecord* /*workBitmap*/, uint8_t* rowBuffer,
                         int32_t rowIndex, int32_t /*one*/, int32_t /*convState*/,
                         int32_t /*hostValue1*/, int32_t /*hostValue2*/, void* /*colorRecord*/) {
    auto* context = static_cast<SaveContext*>(bitmap->hostData);
    return guarded(context->failure, [&] {
        // A false return leaves no kept failure, so the Status gets the standard words of
        // FLT_ERR_BUFFER, whereas an exception keeps its own.
        return context->source->fill(rowIndex, rowBuffer) ? int32_t{FLT_SUCCESS}
                                                          : int32_t{FLT_ERR_BUFFER};
    });
}

int32_t FLT_CALL finishRows(BitmapRecord* bitmap, BitmapRecord** workBitmap, int32_t* /*convState*/,
                            uint8_t** rowBuffer, void** colorRecord) {
    auto* context = static_cast<SaveContext*>(bitmap->hostData);
    // Swapping with an empty vector releases the storage, which clear() would keep. The module's
    // pointers are then nulled, as the row buffer is gone. The failure and the prepared flag stay
    // for save() to read.
    std::vector<uint8_t>().swap(context->row);
    *workBitmap = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return FLT_SUCCESS;
}

// Lets a whole Bitmap be saved through the same callbacks as a row-by-row source. It refers to the
// bitmap without copying it, so the bitmap must outlive it.
class BitmapSource : public RowSource {
public:
    explicit BitmapSource(const Bitmap& bitmap) : bitmap_(bitmap) {}
    int32_t width() const override { return bitmap_.width(); }
    int32_t height() const override { return bitmap_.height(); }
    uint8_t greyOfZero() const override { return greyOf(bitmap_.palette[0]); }
    bool fill(int32_t index, uint8_t* row) override {
        // Bitmap::row does not check its index, so a row outside the image is refused here and
        // ends the save.
        if (index < 0 || index >= bitmap_.height()) return false;
        std::memcpy(row, bitmap_.row(index), bitmap_.rowBytes());
        return true;
    }

private:
    const Bitmap& bitmap_;
};

// What this machine could hold at most; a bitmap larger than that is refused before any
// allocation is tried.
uint64_t physicalMemory() {
    // About 4 GiB, assumed when the system does not tell its memory or the product does not fit in
    // 64 bits.
    constexpr uint64_t kUnknown = std::numeric_limits<uint32_t>::max();
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) return kUnknown;
    return status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kUnknown;
    return xbmbase::checkedMul(static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize))
        .value_or(kUnknown);
#endif
}

// The most this process may map, where a resource limit or the address space says so.
uint64_t addressableMemory() {
    uint64_t most = std::numeric_limits<uint64_t>::max();
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        // One more than the largest size_t, computed in 64 bits so that it does not wrap to 0:
        // 4294967296 for a 32-bit program.
        most = uint64_t{std::numeric_limits<size_t>::max()} + 1;
    }
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) != 0) most = std::min(most, status.ullTotalVirtual);
#else
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        // The soft limit is the one in force. A limit that cannot be read or is infinite leaves
        // the bound as it was.
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            most = std::min(most, static_cast<uint64_t>(limit.rlim_cur));
        }
    }
#endif
    return most;
}

// The rows of a bitmap of that size: rowBytes x height, or nothing past 64 bits.
std::optional<uint64_t> bitmapBytes(int32_t width, int32_t height) {
    // A negative height cast to 64 bits would become a huge number, so it is refused first. An
    // image of 10 x 3 takes 2 x 3 = 6 bytes.
    if (width < 0 || height < 0) return std::nullopt;
    return xbmbase::checkedMul(rowBytesFor(width), static_cast<uint64_t>(height));
}

std::string sizeWords(const ImageInfo& info) {
    return "an image of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
           " pixels";
}

// A probed size that load() must not allocate, with words that name the bound it passes.
std::optional<Status> beyondLimits(const ImageInfo& info, const Limits& limits) {
    // load() calls this after usable(), so both factors are positive and below 2^31, and their
    // product fits in 64 bits.
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    const std::optional<uint64_t> bytes = bitmapBytes(info.width, info.height);
    std::string words;
    // Bytes are tested first. With the default limits the pixel test cannot be the one that
    // refuses, since rows are padded to whole bytes: 10 x 3 is 30 pixels in 6 bytes, which have
    // room for 48. It matters for limits set by the program.
    if (!bytes || *bytes > limits.maxBytes) {
        words = sizeWords(info) + " takes " + (bytes ? std::to_string(*bytes) : "too many") +
                " bytes, more than the limit of " + std::to_string(limits.maxBytes) + " bytes";
    } else if (pixels > limits.maxPixels) {
        words = sizeWords(info) + " has " + std::to_string(pixels) +
                " pixels, more than the limit of " + std::to_string(limits.maxPixels) + " pixels";
    } else if (!xbmbase::checkedSize(*bytes)) {
        words = sizeWords(info) + " takes " + std::to_string(*bytes) +
                " bytes, more than this program can address";
    } else {
        return std::nullopt;
    }
    return Status{FLT_ERR_NO_MEMORY, words + " (FLT_ERR_NO_MEMORY)"};
}

Status refuseSize(const ImageInfo& info) {
    return Status{FLT_ERR_FORMAT, "the module reported an image of " + std::to_string(info.width) +
                                      " x " + std::to_string(info.height) + " pixels at " +
                                      std::to_string(info.bitsPerPixel) + " bits per pixel"};
}

// A probe can succeed and still report a size that the host cannot hold: its rows and bitmaps are
// one bit per pixel.
bool usable(const ImageInfo& info) {
    return info.width > 0 && info.height > 0 && info.bitsPerPixel == 1;
}

}  // namespace

uint8_t greyOf(uint32_t color) {
    // The weights add up to 1000, so white gives exactly 255; pure red gives 255 x 299 / 1000 =
    // 76, rounded down. The top byte of the colour is ignored.
    const uint32_t grey =
        (((color >> 16) & 0xFF) * 299 + ((color >> 8) & 0xFF) * 587 + (color & 0xFF) * 114) / 1000;
    return static_cast<uint8_t>(grey);
}

Limits Limits::defaults() {
    // With 16 GiB of memory and no tighter limit, this gives 4 GiB and 34359738368 pixels. The
    // pixel count saturates instead of wrapping.
    const uint64_t bytes = std::min(physicalMemory(), addressableMemory()) / 4;
    return Limits{xbmbase::checkedMul(bytes, 8).value_or(std::numeric_limits<uint64_t>::max()),
                  bytes};
}

Bitmap Bitmap::growing(int32_t width, int32_t height) {
    const std::optional<uint64_t> bytes = bitmapBytes(width, height);
    // The program's Limits are not known here, since the public constructor comes this way too;
    // the machine's memory is the bound instead.
    if (!bytes || !xbmbase::checkedSize(*bytes) || *bytes > physicalMemory()) {
        throw std::bad_alloc();
    }
    Bitmap bitmap;
    bitmap.width_ = width;
    bitmap.height_ = height;
    // At least 1, because a width of 0 would otherwise divide by zero below.
    const uint32_t rowSize = std::max<uint32_t>(1, rowBytesFor(width));
    // A width of 10000 makes rows of 1250 bytes, 838 to a block. A row longer than a block gives
    // 0, raised to 1, so rowsPerBlock_ can always be a divisor. The upper bound is at least 1
    // because std::clamp needs its bounds in order.
    bitmap.rowsPerBlock_ = static_cast<int32_t>(std::clamp<uint32_t>(
        kBitmapBlockBytes / rowSize, 1, static_cast<uint32_t>(std::max(height, 1))));
    // Rounds up without adding to height, which could overflow. With 838 rows to a block, a height
    // of 2000 makes 3 blocks, the last of 324 rows.
    const int32_t blocks = height / bitmap.rowsPerBlock_ + (height % bitmap.rowsPerBlock_ != 0);
    bitmap.blocks_.resize(static_cast<size_t>(blocks));
    return bitmap;
}

Bitmap::Bitmap(int32_t width, int32_t height) : Bitmap(growing(width, height)) { complete(); }

// Returns the row and allocates its block on first use; this may throw std::bad_alloc. The index
// must lie inside the image.
uint8_t* Bitmap::reach(int32_t index) {
    std::vector<uint8_t>& block = blocks_[static_cast<size_t>(index / rowsPerBlock_)];
    // An empty block is one not reached yet. For row 1700 of 2000 at 838 rows to a block, this is
    // block 2: it starts at row 1676 and gets min(838, 324) = 324 rows.
    if (block.empty()) {
        const int32_t first = index - index % rowsPerBlock_;
        const int32_t rows = std::min(rowsPerBlock_, height_ - first);
        // Within the bitmap's bytes, which fit in size_t.
        block.assign(static_cast<size_t>(rows) * rowBytes(), 0);
    }
    return row(index);
}

void Bitmap::complete() {
    // Takes one step per block. Blocks that already hold rows are left as they are, and a height
    // of 0 does nothing.
    for (int32_t first = 0; first < height_; first += rowsPerBlock_) (void)reach(first);
}

// The block must have been allocated, by reach() or complete(). Rows follow one another in memory
// only within a block, so a caller must ask for each row and not step from one to the next by
// rowBytes().
uint8_t* Bitmap::row(int32_t index) {
    return blocks_[static_cast<size_t>(index / rowsPerBlock_)].data() +
           static_cast<size_t>(index % rowsPerBlock_) * rowBytes();
}

const uint8_t* Bitmap::row(int32_t index) const {
    return blocks_[static_cast<size_t>(index / rowsPerBlock_)].data() +
           static_cast<size_t>(index % rowsPerBlock_) * rowBytes();
}

// Pixel 10 is in byte 1, shifted down by 7 - 2 = 5. setPixel reaches the same bit as 0x80 >> 2 =
// 0x20.
bool Bitmap::pixel(int32_t x, int32_t y) const { return ((row(y)[x / 8] >> (7 - x % 8)) & 1) != 0; }

void Bitmap::setPixel(int32_t x, int32_t y, bool value) {
    uint8_t& byte = row(y)[x / 8];
    const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
    byte = value ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

Module Module::open(const std::string& path) {
    // Made first so that it owns the library as soon as that is loaded: if an entry point is
    // missing, the exception destroys it and unloads the library.
    Module module;
    module.library_ = library::open(path);
    module.info_ = reinterpret_cast<FltInfoEntry>(library::entry(module.library_, "fltInfo"));
    module.load_ = reinterpret_cast<FltLoadEntry>(library::entry(module.library_, "fltLoad"));
    module.save_ = reinterpret_cast<FltSaveEntry>(library::entry(module.library_, "fltSave"));
    if (module.info_ == nullptr || module.load_ == nullptr || module.save_ == nullptr) {
        throw std::runtime_error("the filter module " + path +
                                 " does not export fltInfo, fltLoad and fltSave");
    }
    return module;
}

std::string Module::defaultPath() {
    // A variable that is set but empty counts as unset. A path from it is returned without a look
    // at whether the file exists.
    if (const char* configured = std::getenv("XBM_FILTER_MODULE"); configured && *configured) {
        return configured;
    }
    return library::besideProgram();
}

Module Module::openDefault() { return open(defaultPath()); }

// Taking the handle and leaving null behind makes sure the library is closed once. The entry
// points copied here stay valid because the library stays loaded.
Module::Module(Module&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      info_(other.info_),
      load_(other.load_),
      save_(other.save_),
      limits_(other.limits_) {}

Module& Module::operator=(Module&& other) noexcept {
    // Without this test, assigning a Module to itself would unload the library it goes on using.
    if (this != &other) {
        if (library_ != nullptr) library::close(library_);
        library_ = std::exchange(other.library_, nullptr);
        info_ = other.info_;
        load_ = other.load_;
        save_ = other.save_;
        limits_ = other.limits_;
    }
    return *this;
}

Module::~Module() {
    if (library_ != nullptr) library::close(library_);
}

Status Module::probeHandle(int32_t handle, ImageInfo& info) const {
    // The module fills a local record, and info is written only after success, so a failed probe
    // leaves it as it was.
    FileInfo fileInfo{};
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &fileInfo;
    const int32_t rc = info_(&request);
    if (rc != FLT_SUCCESS) return Status::of(rc);
    info.width = fileInfo.width;
    info.height = fileInfo.height;
    info.bitsPerPixel = fileInfo.bitsPerPixel;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. A
    // high half of 1 and a low half of 0 make 4294967296 bytes.
    info.memorySize =
        (static_cast<uint64_t>(fileInfo.memorySizeHigh) << 32) | fileInfo.memorySizeLow;
    return Status{};
}

Status Module::probe(const std::string& file, ImageInfo& info) const {
    const std::u16string name = xbmbase::toUtf16(file);
    // Cleared after the name is converted and just before the open, so that openFailure does not
    // report an older error.
    library::forgetSystemError();
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    if (handle < 0) return openFailure("opened");
    // The status is taken before the handle is closed, and the handle is closed whether the probe
    // succeeded or not.
    Status status = probeHandle(handle, info);
    QuarnelClose(handle);
    return status;
}

// Expects info from a successful probe: its size goes into the module's record and sets the row
// length. deliverRow writes the palette back into info, which is why it is not const.
Status Module::loadRows(const std::string& file, ImageInfo& info, const RowSink& sink) const {
    const std::u16string name = xbmbase::toUtf16(file);
    BitmapRecord record{};
    record.width = info.width;
    record.height = info.height;
    record.bitsPerPixel = 1;
    record.stride = static_cast<int32_t>(rowBytesFor(info.width));
    LoadContext context{&sink, rowBytesFor(info.width), &info, false, Failure{}};
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &record;
    request.rowCallback = deliverRow;
    request.userData = &context;
    library::forgetSystemError();
    const int32_t result = load_(&request);
    // A kept failure means a callback had already run, so the file had been opened and the
    // system's reason would mislead.
    if (result == FLT_ERR_OPEN && !context.failure) return openFailure("opened");
    return outcome(result, context.failure);
}

Status Module::stream(const std::string& file, const RowSink& sink, ImageInfo* infoOut) const {
    ImageInfo local;
    ImageInfo& info = infoOut != nullptr ? *infoOut : local;
    // Cleared first, so a caller's reused ImageInfo does not carry an earlier file's palette or
    // size into this load. After a failed probe it holds the defaults.
    info = ImageInfo{};
    Status probed = probe(file, info);
    if (!probed.ok()) return probed;
    // No Limits are applied here, as rows go straight to the sink and no image is held.
    if (!usable(info)) return refuseSize(info);
    return loadRows(file, info, sink);
}

Status Module::load(const std::string& file, Bitmap& bitmap) const {
    // Emptied at once, and filled only by the move at the end, so every failing return in between
    // leaves the caller an empty bitmap.
    bitmap = Bitmap();
    ImageInfo info;
    Status probed = probe(file, info);
    if (!probed.ok()) return probed;
    if (!usable(info)) return refuseSize(info);
    // Comes after usable(), whose positive sizes it relies on, and before growing(), so a refused
    // size allocates no pixels.
    if (std::optional<Status> refused = beyondLimits(info, limits_)) return std::move(*refused);
    const Status noMemory{FLT_ERR_NO_MEMORY,
                          sizeWords(info) + " does not fit in memory (FLT_ERR_NO_MEMORY)"};
    Bitmap image;
    try {
        image = Bitmap::growing(info.width, info.height);
    } catch (const std::exception&) {
        return noMemory;
    }
    const RowSink store = [&image](const uint8_t* row, int32_t index, uint32_t rowBytes) {
        // reach() trusts its index and the copy trusts the length, so both are checked against the
        // image first.
        if (index < 0 || index >= image.height() || rowBytes != image.rowBytes()) {
            return int32_t{FLT_ERR_BUFFER};
        }
        // reach() may throw when memory runs out part way; guarded() in deliverRow catches that
        // and the load ends with FLT_ERR_NO_MEMORY.
        std::memcpy(image.reach(index), row, rowBytes);
        return int32_t{FLT_SUCCESS};
    };
    Status loaded = loadRows(file, info, store);
    if (!loaded.ok()) return loaded;
    try {
        // Gives cleared storage to blocks that no delivered row reached, because row() needs every
        // block allocated.
        image.complete();
    } catch (const std::exception&) {
        return noMemory;
    }
    // Copied after loadRows, since info has the module's palette only once the first row has come.
    image.palette[0] = info.palette[0];
    image.palette[1] = info.palette[1];
    bitmap = std::move(image);
    return loaded;
}

Status Module::save(const std::string& file, RowSource& source) const {
    const std::u16string name = xbmbase::toUtf16(file);
    SaveContext context;
    context.source = &source;
    BitmapRecord record{};
    // The size is read here and again in prepareRows, so a source must report the same one
    // throughout the save.
    record.width = source.width();
    record.height = source.height();
    record.orientation = FLT_ORIENTATION_TOP_DOWN;
    record.bitsPerPixel = 1;
    // The way back to the context for the three callbacks, which get this record as their first
    // argument.
    record.hostData = &context;
    SaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &record;
    request.bitsPerPixel = 1;
    request.prepare = prepareRows;
    request.getRow = fillRow;
    request.finish = finishRows;
    library::forgetSystemError();
    const int32_t result = save_(&request);
    // The more exact words below are for the module's own refusals; a callback's exception goes
    // straight to outcome().
    if (!context.failure) {
        if (result == FLT_ERR_OPEN) return openFailure("created");
        // Before any callback, FLT_ERR_TEXT is the module's refusal of the name, not of text.
        const size_t identifier = identifierLength(name);
        // A component of 234 characters below U+0100 gets the words below. With a character beyond
        // U+00FF the length is 0, so the result keeps its standard words.
        if (result == FLT_ERR_TEXT && !context.prepared && identifier > kIdentifierMax) {
            return Status{FLT_ERR_TEXT,
                          "the name of the file to write makes an XBM identifier of " +
                              std::to_string(identifier) + " bytes, longer than the " +
                              std::to_string(kIdentifierMax) + " an XBM file can hold (" +
                              resultName(FLT_ERR_TEXT) + ")"};
        }
    }
    return outcome(result, context.failure);
}

Status Module::save(const std::string& file, const Bitmap& bitmap) const {
    // Lives on this stack frame, which is long enough: save() uses the source only until it
    // returns.
    BitmapSource source(bitmap);
    return save(file, source);
}

}  // namespace xbmhost
