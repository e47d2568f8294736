/*
 * Carries one image from a file of one format to another as a stream of one-bit rows. Input picks
 * a decoder by the file's first bytes and leaves whatever it doesn't recognise to the filter
 * module. convertFile then goes one of two ways: for PNG and PNM output Input::each pushes rows
 * into a RowWriter, and for XBM output the module's save pulls them through ReaderSource. An XBM
 * input that is pulled needs a thread, because the module's load pushes its rows as well. Both
 * ways write to a StagedOutput whose commit is the last step, so an exception before it leaves the
 * output uncommitted.
 */
#include "convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "output.h"
#include "platform.h"
#include "png.h"
#include "pnm.h"

namespace xbmcli {
namespace {

// What a row sink returns to stop the module's load; the reason is kept beside it.
constexpr int32_t kStopped = 0;

// What the first bytes suggest; xbm stands for everything that is neither PNG nor PNM until the
// module's probe has judged it.
enum class Kind { xbm, png, pnm };

// Tells a damaged XBM file from a file of some other kind: the constructor of Input calls a file
// unknown only when its name does not end this way.
bool endsWithXbm(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".xbm";
}

// The module's rows, made 1 for black whatever its palette says.
class RowNormaliser {
public:
    // Bits are flipped only when value 1 is the lighter of the two palette colours; with equal
    // greys the rows stay as they are.
    RowNormaliser(int32_t width, const xbmhost::ImageInfo& info)
        : width_(width),
          invert_(xbmhost::greyOf(info.palette[1]) > xbmhost::greyOf(info.palette[0])) {}
    void apply(const uint8_t* in, uint8_t* out) const {
        const uint32_t bytes = rowBytes(width_);
        for (uint32_t i = 0; i < bytes; ++i) out[i] = invert_ ? static_cast<uint8_t>(~in[i]) : in[i];
        // Must follow the loop: flipping turns zero bits after the last pixel into ones, which
        // would then count as black.
        clearPadding(out, width_);
    }

private:
    int32_t width_;
    bool invert_;
};

// An XBM file's rows pulled one at a time: the module's load pushes them from a thread of
// its own into a small queue (16 KiB of rows, at least one), so that the two threads wait
// for each other once per queueful rather than once per row.
class XbmThreadReader : public RowReader {
public:
    // The capacity is this divided by the row size, within 1 and the image height. Rows of 100
    // bytes give 163 slots, or 20 if the image has 20 rows; rows of 20000 bytes give 0, which is
    // raised to 1.
    static constexpr size_t kQueueBytes = size_t{16} << 10;

    XbmThreadReader(const xbmhost::Module& module, std::string path, int32_t width, int32_t height)
        : module_(module),
          path_(std::move(path)),
          width_(width),
          height_(height),
          rowSize_(rowBytes(width)),
          capacity_(std::max<size_t>(1, std::min<size_t>(kQueueBytes / std::max<size_t>(1, rowSize_),
                                                         static_cast<size_t>(height)))),
          queue_(rowBufferSize(capacity_, rowSize_, width)) {
        // Started in the body, when every member is built, because run() uses the mutex, the queue
        // and the counters at once.
        thread_ = std::thread([this] { run(); });
    }
    // Stops a load that is still under way. The flag is set under the mutex so that a sink about
    // to wait cannot miss it, and the join keeps the members alive until run() has returned. A
    // sink waiting on a full queue wakes, sees the flag and ends the load.
    ~XbmThreadReader() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    XbmThreadReader(const XbmThreadReader&) = delete;
    XbmThreadReader& operator=(const XbmThreadReader&) = delete;

    [[nodiscard]] int32_t width() const override { return width_; }
    [[nodiscard]] int32_t height() const override { return height_; }

    // Blocks until a row is queued or the load has ended. Rows queued before a failure are still
    // handed out, and the error is thrown once the queue is empty.
    void read(uint8_t* row) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return count_ != 0 || done_; });
        if (count_ == 0) throw ConvertError(error_.empty() ? "the XBM file has no more rows" : error_);
        std::memcpy(row, &queue_[head_ * rowSize_], rowSize_);
        head_ = (head_ + 1) % capacity_;
        // The loading thread waits only while the queue is full, so it needs waking only when this
        // call freed the first slot. The old count is compared: with 163 slots, going from 163 to
        // 162 notifies and from 162 to 161 does not.
        const bool wasFull = count_-- == capacity_;
        lock.unlock();
        if (wasFull) changed_.notify_all();
    }

private:
    // The body of the loading thread. It fills the ring that read() empties, and sets done_ on
    // every outcome, since read() would otherwise wait for ever on an empty queue.
    void run() {
        xbmhost::ImageInfo info;
        std::optional<RowNormaliser> normaliser;
        const xbmhost::RowSink sink = [&](const uint8_t* row, int32_t, uint32_t bytes) -> int32_t {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return count_ < capacity_ || cancelled_; });
            if (cancelled_) return kStopped;
            // A row of another size than the constructor worked out would not fit its slot, so the
            // load is stopped before anything is copied.
            if (bytes != rowSize_) {
                error_ = "the file changed while it was read";
                return kStopped;
            }
            // Made at the first row rather than before the load, because info is filled in by the
            // same stream() call that delivers the rows.
            if (!normaliser) normaliser.emplace(width_, info);
            // The next free slot lies count_ places after the oldest row, wrapping round: with 4
            // slots, head_ 3 and count_ 2 it is slot 1.
            normaliser->apply(row, &queue_[((head_ + count_) % capacity_) * rowSize_]);
            const bool wasEmpty = count_++ == 0;
            lock.unlock();
            if (wasEmpty) changed_.notify_all();
            return FLT_SUCCESS;
        };
        xbmhost::Status status;
        try {
            status = module_.stream(path_, sink, &info);
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the whole program, so it becomes
            // a failed status for read() to report.
            status = xbmhost::Status{FLT_ERR_NO_MEMORY, e.what()};
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A reason set by the sink comes first; the module's own message would only say how it
            // took being stopped.
            if (!status.ok() && error_.empty()) error_ = status.message;
            done_ = true;
        }
        changed_.notify_all();
    }

    // Held by reference, so the module has to outlive this reader.
    const xbmhost::Module& module_;
    std::string path_;
    int32_t width_;
    int32_t height_;
    size_t rowSize_;
    size_t capacity_;  // rows
    std::vector<uint8_t> queue_;
    // The ring's oldest row. This, count_, done_, cancelled_, error_ and the queue's bytes are
    // shared by the two threads and touched under mutex_.
    size_t head_ = 0;
    size_t count_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool cancelled_ = false;
    std::string error_;
    std::thread thread_;
};

// Rows scaled up as they are pulled.
class ScaledReader : public RowReader {
public:
    // The products of width and scale are taken in int32, so scaleFits must have accepted the size
    // first. inner_ is declared before the buffers because their sizes are asked of it.
    ScaledReader(std::unique_ptr<RowReader> inner, int32_t scale)
        : inner_(std::move(inner)),
          scale_(scale),
          source_(rowBufferSize(rowBytes(inner_->width()), 1, inner_->width())),
          scaled_(rowBufferSize(rowBytes(inner_->width() * scale), 1, inner_->width() * scale)) {}
    [[nodiscard]] int32_t width() const override { return inner_->width() * scale_; }
    [[nodiscard]] int32_t height() const override { return inner_->height() * scale_; }
    void read(uint8_t* row) override {
        // A source row is pulled and widened once and then given out scale_ times: with a scale of
        // 3, repeat_ runs 0, 1, 2 and the fourth call pulls again. If the pull throws, repeat_
        // stays 0.
        if (repeat_ == 0) {
            inner_->read(source_.data());
            expandRow(source_.data(), inner_->width(), scale_, scaled_.data());
        }
        repeat_ = (repeat_ + 1) % scale_;
        std::memcpy(row, scaled_.data(), scaled_.size());
    }

private:
    std::unique_ptr<RowReader> inner_;
    int32_t scale_;
    int32_t repeat_ = 0;
    std::vector<uint8_t> source_;
    std::vector<uint8_t> scaled_;
};

// The module's save pulls rows through this; a reader's failure is kept in words.
class ReaderSource : public xbmhost::RowSource {
public:
    explicit ReaderSource(RowReader& reader) : reader_(reader) {}
    [[nodiscard]] int32_t width() const override { return reader_.width(); }
    [[nodiscard]] int32_t height() const override { return reader_.height(); }
    // Our rows have 1 for black, so value 0 is white.
    [[nodiscard]] uint8_t greyOfZero() const override { return 255; }
    // The reader can only go forward, so an index other than the next one is refused. Exceptions
    // are caught here so that they do not pass through the module's save, and convertFile turns
    // error() back into a ConvertError.
    bool fill(int32_t index, uint8_t* row) override {
        if (index != next_) {
            error_ = "the rows were asked for out of order";
            return false;
        }
        try {
            reader_.read(row);
        } catch (const std::exception& e) {
            error_ = e.what();
            return false;
        }
        ++next_;
        return true;
    }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    RowReader& reader_;
    int32_t next_ = 0;
    std::string error_;
};

// XBM has no RowWriter, since the module saves it; convertFile handles that format before it gets
// here, and the throw guards against other callers.
std::unique_ptr<RowWriter> makeWriter(Format to, std::FILE* out, bool plain, int32_t width, int32_t height) {
    switch (to) {
        case Format::png: return std::make_unique<PngWriter>(out, width, height);
        case Format::pbm: return std::make_unique<PnmWriter>(out, PnmWriter::Kind::bitmap, plain, width, height);
        case Format::pgm: return std::make_unique<PnmWriter>(out, PnmWriter::Kind::greymap, plain, width, height);
        case Format::ppm: return std::make_unique<PnmWriter>(out, PnmWriter::Kind::pixmap, plain, width, height);
        case Format::xbm: break;
    }
    throw ConvertError("no writer for XBM");
}

}  // namespace

// An empty or unknown name gives nullopt.
std::optional<Format> formatNamed(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "xbm") return Format::xbm;
    if (lower == "png") return Format::png;
    if (lower == "pbm" || lower == "pnm") return Format::pbm;
    if (lower == "pgm") return Format::pgm;
    if (lower == "ppm") return Format::ppm;
    return std::nullopt;
}

// A dot before the last slash belongs to a folder: "a.png/b" has no format, while "a/b.PNG" is
// PNG. A name ending in a dot gives an empty extension and so nullopt.
std::optional<Format> formatOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return formatNamed(std::string_view(path).substr(dot + 1));
}

// Gives back names that formatNamed accepts.
const char* formatName(Format format) {
    switch (format) {
        case Format::xbm: return "xbm";
        case Format::png: return "png";
        case Format::pbm: return "pbm";
        case Format::pgm: return "pgm";
        case Format::ppm: return "ppm";
    }
    return "?";
}

// Multiplies in 64 bits, as the int32 product could overflow before it was compared: 40000 by
// 60000 is 2400000000, above the limit of 2147483647. It bounds each side, not the number of
// pixels.
bool scaleFits(int32_t width, int32_t height, int32_t scale) {
    const int64_t limit = std::numeric_limits<int32_t>::max();
    return scale >= 1 && static_cast<int64_t>(width) * scale <= limit &&
           static_cast<int64_t>(height) * scale <= limit;
}

// Clears the output and then sets only the black pixels, so the padding ends up zero too. Pixels 1
// 0 1 at scale 2 become 1 1 0 0 1 1. The buffers must not overlap, because the output is wiped
// before the input is read.
void expandRow(const uint8_t* in, int32_t width, int32_t scale, uint8_t* out) {
    std::memset(out, 0, rowBytes(width * scale));
    const auto s = static_cast<uint32_t>(scale);
    for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
        if (!isBlack(in, x)) continue;
        for (uint32_t k = 0; k < s; ++k) setBlack(out, x * s + k);
    }
}

// Leaves the object in one of two states: with decoder_ set and file_ open for PNG and PNM, or
// with both null for XBM, where only the path is kept. each() and reader() choose their way by
// decoder_.
Input::Input(const xbmhost::Module& module, const std::string& path, Threshold threshold)
    : module_(&module), path_(path) {
    const platform::Entry entry = platform::entryAt(path);
    if (entry == platform::Entry::unknown) {
        throw InputError(std::string("cannot open it: ") + std::strerror(errno), false);
    }
    if (entry == platform::Entry::folder) throw InputError("a folder, not a file", false);
    file_ = platform::openForReading(path);
    if (file_ == nullptr) throw InputError(std::string("cannot open it: ") + std::strerror(errno), false);
    unsigned char magic[8] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, file_);
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Kind kind = Kind::xbm;
    // A file shorter than 8 bytes cannot be PNG, but two bytes are enough for PNM. "P7" falls
    // through to the XBM probe.
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) kind = Kind::png;
    else if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') kind = Kind::pnm;
    try {
        if (kind != Kind::xbm) {
            // The decoders read the signature themselves, so the file goes back to its start.
            if (std::fseek(file_, 0, SEEK_SET) != 0) {
                throw ConvertError(std::string("cannot read it: ") + std::strerror(errno));
            }
            if (kind == Kind::png) decoder_ = std::make_unique<PngReader>(file_, threshold);
            else decoder_ = std::make_unique<PnmReader>(file_, threshold);
            width_ = decoder_->width();
            height_ = decoder_->height();
            return;
        }
    } catch (const ConvertError& e) {
        // A constructor that throws gets no destructor call, so the file is closed by hand here
        // and in the handler below.
        std::fclose(file_);
        file_ = nullptr;
        throw InputError(e.what(), false);
    } catch (...) {
        std::fclose(file_);
        file_ = nullptr;
        throw;
    }
    // The module is given the path and not this stream, so the file need not stay open.
    std::fclose(file_);
    file_ = nullptr;
    xbmhost::ImageInfo info;
    const xbmhost::Status probed = module.probe(path, info);
    if (!probed.ok()) {
        // With a format or text error, "notes.txt" counts as not an image, which convertFile may
        // skip, while "logo.xbm" keeps the module's message and fails. Other probe errors count as
        // failures whatever the name.
        const bool unknown = (probed.code == FLT_ERR_FORMAT || probed.code == FLT_ERR_TEXT) && !endsWithXbm(path);
        throw InputError(unknown ? "not an image file xbm reads (XBM, PBM/PGM/PPM or PNG)" : probed.message, unknown);
    }
    if (info.width <= 0 || info.height <= 0) {
        throw InputError("the module reported an image of " + std::to_string(info.width) + " x " +
                             std::to_string(info.height) + " pixels",
                         false);
    }
    width_ = info.width;
    height_ = info.height;
}

Input::~Input() {
    // The decoder was built on file_, so it goes before the file is closed.
    decoder_.reset();
    if (file_ != nullptr) std::fclose(file_);
}

// Takes file_ over and leaves null behind, so that only one of the two objects closes it.
Input::Input(Input&& other) noexcept
    : module_(other.module_),
      path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      decoder_(std::move(other.decoder_)),
      width_(other.width_),
      height_(other.height_) {}

const char* Input::formatName() const {
    if (decoder_ == nullptr) return "XBM";
    return dynamic_cast<PngReader*>(decoder_.get()) != nullptr ? "PNG" : "PNM";
}

// For PNG and PNM this is a plain loop, and an exception from the decoder or fn passes straight
// out. For XBM the module calls the sink, so a failure is kept in error, the load is stopped, and
// the exception is thrown after stream() has returned.
void Input::each(const RowFn& fn) {
    if (decoder_ != nullptr) {
        std::vector<uint8_t> row(rowBufferSize(rowBytes(width_), 1, width_));
        for (int32_t y = 0; y < height_; ++y) {
            decoder_->read(row.data());
            fn(row.data());
        }
        return;
    }
    xbmhost::ImageInfo info;
    std::vector<uint8_t> row(rowBufferSize(rowBytes(width_), 1, width_));
    std::optional<RowNormaliser> normaliser;
    std::string error;
    int32_t rows = 0;
    const xbmhost::RowSink sink = [&](const uint8_t* data, int32_t, uint32_t bytes) -> int32_t {
        // The size was fixed by the probe, and the file is opened again for the load, so a row of
        // another length means it was replaced or rewritten in between.
        if (bytes != row.size()) {
            error = "the file changed while it was read";
            return kStopped;
        }
        if (!normaliser) normaliser.emplace(width_, info);
        normaliser->apply(data, row.data());
        try {
            fn(row.data());
        } catch (const std::exception& e) {
            error = e.what();
            return kStopped;
        }
        ++rows;
        return FLT_SUCCESS;
    };
    const xbmhost::Status status = module_->stream(path_, sink, &info);
    // The sink's own reason is looked at first, since stopping the load can also make the status a
    // failure.
    if (!error.empty()) throw ConvertError(error);
    if (!status.ok()) throw ConvertError(status.message);
    // Catches a change of height, which the check on each row's length cannot see.
    if (rows != height_) throw ConvertError("the file changed while it was read");
}

// For PNG and PNM the decoder is handed over but its file still belongs to this Input, which must
// therefore outlive the reader.
std::unique_ptr<RowReader> Input::reader() {
    if (decoder_ != nullptr) return std::move(decoder_);
    return std::make_unique<XbmThreadReader>(*module_, path_, width_, height_);
}

Outcome convertFile(const xbmhost::Module& module, const std::string& in, const std::string& out,
                    Format to, const ConvertOptions& options) {
    try {
        Input input(module, in, options.threshold);
        const int32_t scale = options.scale;
        // Comes before the products below, which would otherwise overflow int32.
        if (!scaleFits(input.width(), input.height(), scale)) {
            throw ConvertError("scaled by " + std::to_string(scale) + " the image would be too large");
        }
        const int32_t width = input.width() * scale;
        const int32_t height = input.height() * scale;
        if (to == Format::xbm) {
            StagedOutput staged = StagedOutput::folder(out);
            // Declared after input and staged so that it is destroyed before them; for an XBM
            // input that also ends the loading thread if the save stops halfway.
            std::unique_ptr<RowReader> reader = input.reader();
            if (scale > 1) reader = std::make_unique<ScaledReader>(std::move(reader), scale);
            ReaderSource source(*reader);
            const xbmhost::Status saved = module.save(staged.path(), source);
            // The reader's words explain the failure better than the status the module returns
            // after fill() gave false, so they are checked first.
            if (!source.error().empty()) throw ConvertError(source.error());
            if (!saved.ok()) throw ConvertError(saved.message);
            staged.commit();
        } else {
            StagedOutput staged = StagedOutput::file(out);
            const std::unique_ptr<RowWriter> writer = makeWriter(to, staged.stream(), options.plain, width, height);
            if (scale > 1) {
                std::vector<uint8_t> scaled(rowBufferSize(rowBytes(width), 1, width));
                input.each([&](const uint8_t* row) {
                    expandRow(row, input.width(), scale, scaled.data());
                    for (int32_t k = 0; k < scale; ++k) writer->write(scaled.data());
                });
            } else {
                input.each([&](const uint8_t* row) { writer->write(row); });
            }
            // Has to succeed before the commit; if it throws, the output is not committed.
            writer->finish();
            staged.commit();
        }
        return Outcome{};
    } catch (const InputError& e) {
        const bool skip = options.skipUnknown && e.notAnImage();
        return Outcome{skip ? Result::skipped : Result::failed, e.what()};
    } catch (const std::bad_alloc&) {
        return Outcome{Result::failed, "not enough memory"};
    } catch (const std::exception& e) {
        return Outcome{Result::failed, e.what()};
    }
}

}  // namespace xbmcli
