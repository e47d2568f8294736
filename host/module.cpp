// The module calls: loading the library, and driving fltInfo, fltLoad and fltSave with the
// host's callbacks around the program's sinks and sources.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "library.h"
#include "load_limits.h"
#include "results.h"
#include "xbmbase/utf.h"
#include "xbmfilter/filterhost.h"
#include "xbmfilter/quarnel.h"

namespace xbmhost {
namespace {

// A program's callback failed: what it said, for the operation's Status.
using Failure = std::optional<Status>;

int32_t keep(Failure& failure, int32_t code, const char* words) noexcept {
    try {
        failure.emplace(words != nullptr ? Status{code, words} : Status::of(code));
    } catch (const std::bad_alloc&) {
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
        return call();
    } catch (const std::bad_alloc&) {
        return keep(failure, FLT_ERR_NO_MEMORY, "out of memory (FLT_ERR_NO_MEMORY)");
    } catch (const std::exception& e) {
        return keep(failure, FLT_ERR_BUFFER, e.what());
    } catch (...) {
        return keep(failure, FLT_ERR_BUFFER, "the program's callback failed (FLT_ERR_BUFFER)");
    }
}

// Before each call into the module or the kernel: a reason kept for an earlier failure on this
// thread must not be taken for one of this call's.
void forgetSystemError() noexcept { (void)QuarnelSystemError(); }

// The Status of a result the module or the kernel gave since the last forgetSystemError(): a
// failure of the file system names the reason the kernel kept for it.
Status statusOf(int32_t result, Opening opening = Opening::existing) {
    return withSystemReason(result, QuarnelSystemError(), opening);
}

// The length of the identifier the module derives from the name's last component: a name whose
// component holds a unit above 255 makes an empty one, however long.
size_t identifierLength(std::u16string_view name) {
    const size_t separator = name.find_last_of(u"/\\");
    const std::u16string_view last =
        separator == std::u16string_view::npos ? name : name.substr(separator + 1);
    for (const char16_t unit : last) {
        if (unit > 0xFF) return 0;
    }
    return last.size();
}

// A name that reaches the kernel as far as its first NUL byte would open or create another
// file than the one the program named, so it is refused before anything is opened.
std::optional<Status> refusedName(const std::string& file, Opening opening) {
    if (file.find('\0') == std::string::npos) return std::nullopt;
    return Status{FLT_ERR_OPEN,
                  std::string(opening == Opening::create ? "the file could not be created"
                                                         : "the file could not be opened") +
                      ": the name holds a NUL byte (" + resultName(FLT_ERR_OPEN) + ")"};
}

// The module's result, unless a callback of the program's stopped it.
Status outcome(int32_t result, Failure& failure, Opening opening = Opening::existing) {
    if (failure) return std::move(*failure);
    return statusOf(result, opening);
}

// What the save callbacks work with: the request's source bitmap points here.
struct SaveContext {
    RowSource* source = nullptr;
    BitmapRecord work{};
    std::vector<uint8_t> row;
    uint8_t colorRecord[FLT_COLOR_RECORD_SIZE] = {};
    Failure failure;
    bool prepared = false;  // the module asked for the rows
};

struct LoadContext {
    const RowSink* sink = nullptr;
    uint32_t rowBytes = 0;
    ImageInfo* info = nullptr;
    bool started = false;
    Failure failure;
    // A block sink's: the rows gathered, from row `first` on.
    const RowBlockSink* blocks = nullptr;
    std::vector<uint8_t> block;
    int32_t blockRows = 1;
    int32_t first = 0;
    int32_t gathered = 0;
};

// The module installs its palette before the first row.
void takePalette(LoadContext& context, const BitmapRecord* bitmap) {
    context.started = true;
    if (bitmap != nullptr && bitmap->paletteCount >= 2) {
        context.info->palette[0] = bitmap->palette[0];
        context.info->palette[1] = bitmap->palette[1];
    }
}

int32_t handOnBlock(LoadContext& context) {
    const int32_t count = std::exchange(context.gathered, 0);
    return guarded(context.failure, [&] {
        return (*context.blocks)(context.block.data(), context.first, count, context.rowBytes);
    });
}

int32_t FLT_CALL gatherRow(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t /*flags*/,
                           int32_t rowIndex, int32_t /*rowCount*/, int32_t /*callbackTag*/) {
    auto& context = *static_cast<LoadContext*>(userData);
    if (!context.started) takePalette(context, bitmap);
    if (context.blockRows <= 1) {
        return guarded(context.failure,
                       [&] { return (*context.blocks)(row, rowIndex, 1, context.rowBytes); });
    }
    if (context.gathered != 0 && rowIndex != context.first + context.gathered) {
        const int32_t rc = handOnBlock(context);
        if (rc != FLT_SUCCESS) return rc;
    }
    if (context.gathered == 0) context.first = rowIndex;
    uint8_t* to = context.block.data() +
                  static_cast<size_t>(context.gathered) * static_cast<size_t>(context.rowBytes);
    if (context.rowBytes == 1) {
        *to = *row;
    } else {
        std::memcpy(to, row, context.rowBytes);
    }
    if (++context.gathered == context.blockRows) return handOnBlock(context);
    return FLT_SUCCESS;
}

int32_t FLT_CALL deliverRow(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t /*flags*/,
                            int32_t rowIndex, int32_t /*rowCount*/, int32_t /*callbackTag*/) {
    auto* context = static_cast<LoadContext*>(userData);
    if (!context->started) takePalette(*context, bitmap);
    return guarded(context->failure,
                   [&] { return (*context->sink)(row, rowIndex, context->rowBytes); });
}

int32_t FLT_CALL prepareRows(BitmapRecord* bitmap, BitmapRecord** workBitmap, int32_t /*one*/,
                             int32_t* convState, uint8_t** rowBuffer, int32_t /*alsoOne*/,
                             int32_t /*hostValue1*/, int32_t /*hostValue2*/, void** colorRecord) {
    auto* context = static_cast<SaveContext*>(bitmap->hostData);
    context->prepared = true;
    const int32_t prepared = guarded(context->failure, [context] {
        context->work = BitmapRecord{};
        context->work.width = context->source->width();
        context->work.height = context->source->height();
        context->work.orientation = FLT_ORIENTATION_TOP_DOWN;
        context->work.bitsPerPixel = 1;
        context->work.stride = static_cast<int32_t>(rowBytesFor(context->work.width));
        // One spare byte keeps the buffer non-null for an image of width 0.
        context->row.assign(rowBytesFor(context->work.width) + 1, 0);
        // An XBM file always keeps 1 for black: the module inverts when value 0 is the dark one.
        context->colorRecord[FLT_COLOR_RECORD_GREY_OFFSET] = context->source->greyOfZero();
        return int32_t{FLT_SUCCESS};
    });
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
        return context->source->fill(rowIndex, rowBuffer) ? int32_t{FLT_SUCCESS}
                                                          : int32_t{FLT_ERR_BUFFER};
    });
}

int32_t FLT_CALL finishRows(BitmapRecord* bitmap, BitmapRecord** workBitmap, int32_t* /*convState*/,
                            uint8_t** rowBuffer, void** colorRecord) {
    auto* context = static_cast<SaveContext*>(bitmap->hostData);
    std::vector<uint8_t>().swap(context->row);
    *workBitmap = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return FLT_SUCCESS;
}

class BitmapSource : public RowSource {
public:
    explicit BitmapSource(const Bitmap& bitmap) : bitmap_(bitmap) {}
    int32_t width() const override { return bitmap_.width(); }
    int32_t height() const override { return bitmap_.height(); }
    uint8_t greyOfZero() const override { return greyOf(bitmap_.palette[0]); }
    bool fill(int32_t index, uint8_t* row) override {
        if (index < 0 || index >= bitmap_.height()) return false;
        // A bitmap of width 0 holds no pixel bytes, so its rows point nowhere.
        if (bitmap_.rowBytes() != 0) std::memcpy(row, bitmap_.row(index), bitmap_.rowBytes());
        return true;
    }

private:
    const Bitmap& bitmap_;
};

std::string sizeOf(const ImageInfo& info) {
    return std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels at " +
           std::to_string(info.bitsPerPixel) + " bits per pixel";
}

Status refuseSize(const ImageInfo& info) {
    return Status{FLT_ERR_FORMAT, "the module reported an image of " + sizeOf(info)};
}

// A size that the program hands over for a load, which the module never reported.
Status refuseGivenSize(const ImageInfo& info) {
    return Status{FLT_ERR_FORMAT, "the program asked to load an image of " + sizeOf(info) +
                                      "; a load needs a width and a height above 0 and 1 bit per "
                                      "pixel (" +
                                      resultName(FLT_ERR_FORMAT) + ")"};
}

bool usable(const ImageInfo& info) {
    return info.width > 0 && info.height > 0 && info.bitsPerPixel == 1;
}

}  // namespace

struct Module::Loaded {
    void* library = nullptr;
    FltInfoEntry fltInfo = nullptr;
    FltLoadEntry fltLoad = nullptr;
    FltSaveEntry fltSave = nullptr;
    Limits limits = Limits::defaults();

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        if (library != nullptr) library::close(library);
    }

    // Loads the rows of a file probed at info's size, without probing it again; through the
    // probe's handle, lent to the module's open of the name, when one is given.
    [[nodiscard]] Status loadRows(const std::string& file, ImageInfo& info, const RowSink& sink,
                                  int32_t held = -1) const {
        LoadContext context;
        context.sink = &sink;
        context.rowBytes = rowBytesFor(info.width);
        context.info = &info;
        return loadInto(file, info, context, deliverRow, held);
    }

    // The same, the rows of a narrow image gathered into blocks of this many bytes at most;
    // a wider row is handed on where the module made it.
    static constexpr uint32_t kBlockBytes = 16384;
    static constexpr uint32_t kGatheredRowBytes = 256;

    [[nodiscard]] Status loadBlocks(const std::string& file, ImageInfo& info,
                                    const RowBlockSink& sink, int32_t held) const {
        LoadContext context;
        context.rowBytes = rowBytesFor(info.width);
        context.info = &info;
        context.blocks = &sink;
        if (context.rowBytes <= kGatheredRowBytes) {
            const auto rows = std::min<int64_t>(kBlockBytes / context.rowBytes, info.height);
            context.blockRows = static_cast<int32_t>(rows);
            try {
                context.block.resize(static_cast<size_t>(rows) * context.rowBytes);
            } catch (const std::bad_alloc&) {
                return Status{FLT_ERR_NO_MEMORY, "out of memory (FLT_ERR_NO_MEMORY)"};
            }
        }
        Status status = loadInto(file, info, context, gatherRow, held);
        // The rows decoded before the end, or before a failure of the module's, are the sink's
        // still; a failure of the sink's own came first.
        if (context.gathered != 0 && !context.failure) {
            const int32_t rc = handOnBlock(context);
            if (context.failure) return std::move(*context.failure);
            if (rc != FLT_SUCCESS && status.ok()) return Status::of(rc);
        }
        return status;
    }

    [[nodiscard]] Status loadInto(const std::string& file, ImageInfo& info, LoadContext& context,
                                  FltRowCallback callback, int32_t held) const {
        if (std::optional<Status> refused = refusedName(file, Opening::existing)) {
            return std::move(*refused);
        }
        const std::u16string name = xbmbase::nameToUtf16(file);
        BitmapRecord record{};
        record.width = info.width;
        record.height = info.height;
        record.bitsPerPixel = 1;
        record.stride = static_cast<int32_t>(rowBytesFor(info.width));
        LoadRequest request{};
        request.fileName = name.c_str();
        request.bitmap = &record;
        request.rowCallback = callback;
        request.userData = &context;
        forgetSystemError();
        if (held >= 0) QuarnelLend(held, name.c_str());
        const int32_t result = fltLoad(&request);
        if (held >= 0) QuarnelLend(-1, nullptr);
        return outcome(result, context.failure);
    }
};

Module::Module(std::unique_ptr<Loaded> loaded) noexcept : loaded_(std::move(loaded)) {}

Module Module::open(const std::string& path) {
    // The loader takes an empty path for the program itself, and a path only to its first NUL.
    if (path.empty()) throw std::runtime_error("cannot load the filter module: empty path");
    if (path.find('\0') != std::string::npos) {
        throw std::runtime_error("cannot load the filter module: the path holds a NUL byte");
    }
    auto loaded = std::make_unique<Loaded>();
    loaded->library = library::open(path);
    loaded->fltInfo = reinterpret_cast<FltInfoEntry>(library::entry(loaded->library, "fltInfo"));
    loaded->fltLoad = reinterpret_cast<FltLoadEntry>(library::entry(loaded->library, "fltLoad"));
    loaded->fltSave = reinterpret_cast<FltSaveEntry>(library::entry(loaded->library, "fltSave"));
    if (loaded->fltInfo == nullptr || loaded->fltLoad == nullptr || loaded->fltSave == nullptr) {
        throw std::runtime_error("the filter module " + path +
                                 " does not export fltInfo, fltLoad and fltSave");
    }
    return Module(std::move(loaded));
}

std::string Module::defaultPath() {
    if (const char* configured = std::getenv("XBM_FILTER_MODULE"); configured && *configured) {
        return configured;
    }
    return library::besideProgram();
}

Module Module::openDefault() { return open(defaultPath()); }

Module::Module(Module&& other) noexcept = default;

Module& Module::operator=(Module&& other) noexcept = default;

Module::~Module() = default;

void Module::setLimits(const Limits& limits) { loaded_->limits = limits; }

const Limits& Module::limits() const { return loaded_->limits; }

Status Module::probeHandle(int32_t handle, ImageInfo& info) const {
    FileInfo fileInfo{};
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &fileInfo;
    forgetSystemError();
    const int32_t rc = loaded_->fltInfo(&request);
    if (rc != FLT_SUCCESS) return statusOf(rc);
    info.width = fileInfo.width;
    info.height = fileInfo.height;
    info.bitsPerPixel = fileInfo.bitsPerPixel;
    info.memorySize =
        (static_cast<uint64_t>(fileInfo.memorySizeHigh) << 32) | fileInfo.memorySizeLow;
    return Status{};
}

Status Module::probe(const std::string& file, ImageInfo& info) const {
    if (std::optional<Status> refused = refusedName(file, Opening::existing)) {
        return std::move(*refused);
    }
    const std::u16string name = xbmbase::nameToUtf16(file);
    forgetSystemError();
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    if (handle < 0) return statusOf(FLT_ERR_OPEN);
    Status status = probeHandle(handle, info);
    QuarnelClose(handle);
    return status;
}

Status Module::probe(const std::string& file, uint8_t* head, size_t capacity, size_t& got,
                     const HeadCheck& wanted, ImageInfo& info, bool& probed) const {
    got = 0;
    probed = false;
    if (std::optional<Status> refused = refusedName(file, Opening::existing)) {
        return std::move(*refused);
    }
    const std::u16string name = xbmbase::nameToUtf16(file);
    forgetSystemError();
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    if (handle < 0) return statusOf(FLT_ERR_OPEN);
    Status status;
    while (got < capacity) {
        const size_t want = std::min<size_t>(capacity - got, std::numeric_limits<int32_t>::max());
        const int32_t read = QuarnelRead(handle, head + got, static_cast<uint32_t>(want));
        if (read < 0) status = statusOf(FLT_ERR_READ);
        if (read <= 0) break;
        got += static_cast<size_t>(read);
    }
    if (status.ok()) {
        bool look = false;
        Failure failure;
        (void)guarded(failure, [&] {
            look = wanted(head, got);
            return int32_t{FLT_SUCCESS};
        });
        if (failure) {
            status = std::move(*failure);
        } else if (look) {
            // fltInfo takes the handle wherever it stands.
            probed = true;
            status = probeHandle(handle, info);
        }
    }
    QuarnelClose(handle);
    return status;
}

Status Module::stream(const std::string& file, const RowSink& sink, ImageInfo* infoOut) const {
    ImageInfo local;
    ImageInfo& info = infoOut != nullptr ? *infoOut : local;
    info = ImageInfo{};
    Status probed = probe(file, info);
    if (!probed.ok()) return probed;
    if (!usable(info)) return refuseSize(info);
    return loaded_->loadRows(file, info, sink);
}

Status Module::streamProbed(const std::string& file, ImageInfo& info, const RowSink& sink) const {
    if (!usable(info)) return refuseGivenSize(info);
    return loaded_->loadRows(file, info, sink);
}

Status Module::streamHeld(const std::string& file, int32_t handle, ImageInfo& info,
                          const RowSink& sink) const {
    if (!usable(info)) return refuseGivenSize(info);
    return loaded_->loadRows(file, info, sink, handle);
}

Status Module::streamBlocks(const std::string& file, ImageInfo& info, const RowBlockSink& sink,
                            int32_t handle) const {
    if (!usable(info)) return refuseGivenSize(info);
    return loaded_->loadBlocks(file, info, sink, handle);
}

Status Module::load(const std::string& file, Bitmap& bitmap) const {
    bitmap = Bitmap();
    ImageInfo info;
    Status probed = probe(file, info);
    if (!probed.ok()) return probed;
    if (!usable(info)) return refuseSize(info);
    if (std::optional<Status> refused = limits::beyond(info, loaded_->limits)) {
        return std::move(*refused);
    }
    const Status noMemory{FLT_ERR_NO_MEMORY,
                          limits::sizeWords(info) + " does not fit in memory (FLT_ERR_NO_MEMORY)"};
    Bitmap image;
    try {
        image = Bitmap::growing(info.width, info.height);
    } catch (const std::exception&) {
        return noMemory;
    }
    const RowSink store = [&image](const uint8_t* row, int32_t index, uint32_t rowBytes) {
        if (index < 0 || index >= image.height() || rowBytes != image.rowBytes()) {
            return int32_t{FLT_ERR_BUFFER};
        }
        std::memcpy(image.reach(index), row, rowBytes);
        return int32_t{FLT_SUCCESS};
    };
    Status loaded = loaded_->loadRows(file, info, store);
    if (!loaded.ok()) return loaded;
    try {
        image.complete();
    } catch (const std::exception&) {
        return noMemory;
    }
    image.palette[0] = info.palette[0];
    image.palette[1] = info.palette[1];
    bitmap = std::move(image);
    return loaded;
}

Status Module::save(const std::string& file, RowSource& source) const {
    return saveLending(file, source, std::nullopt);
}

Status Module::saveInto(const std::string& file, std::intptr_t systemFile,
                        RowSource& source) const {
    return saveLending(file, source, systemFile);
}

Status Module::saveLending(const std::string& file, RowSource& source,
                           std::optional<std::intptr_t> lent) const {
    if (std::optional<Status> refused = refusedName(file, Opening::create)) {
        return std::move(*refused);
    }
    const std::u16string name = xbmbase::nameToUtf16(file);
    SaveContext context;
    context.source = &source;
    BitmapRecord record{};
    record.width = source.width();
    record.height = source.height();
    record.orientation = FLT_ORIENTATION_TOP_DOWN;
    record.bitsPerPixel = 1;
    record.hostData = &context;
    SaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &record;
    request.bitsPerPixel = 1;
    request.prepare = prepareRows;
    request.getRow = fillRow;
    request.finish = finishRows;
    forgetSystemError();
    if (lent) QuarnelLendFile(*lent, name.c_str());
    const int32_t result = loaded_->fltSave(&request);
    if (lent) QuarnelLend(-1, nullptr);
    if (!context.failure) {
        // Before any callback, FLT_ERR_TEXT is the module's refusal of the name, not of text.
        const size_t identifier = identifierLength(name);
        if (result == FLT_ERR_TEXT && !context.prepared && identifier > FLT_IDENTIFIER_MAX) {
            return Status{FLT_ERR_TEXT,
                          "the name of the file to write makes an XBM identifier of " +
                              std::to_string(identifier) + " bytes, longer than the " +
                              std::to_string(FLT_IDENTIFIER_MAX) + " an XBM file can hold (" +
                              resultName(FLT_ERR_TEXT) + ")"};
        }
    }
    return outcome(result, context.failure, Opening::create);
}

Status Module::save(const std::string& file, const Bitmap& bitmap) const {
    BitmapSource source(bitmap);
    return save(file, source);
}

}  // namespace xbmhost
