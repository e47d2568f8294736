#include "formats/input.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/format.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/prepared.h"
#include "formats/readers.h"
#include "formats/sniff.h"
#include "formats/xbm.h"
#include "formats/xbm_diagnosis.h"
#include "platform/platform.h"
#include "xbmfilter/quarnel.h"

namespace xbmcli {
namespace {

// Reports errno as it stands, so it has to be called before anything else can change it.
[[noreturn]] void cannotOpen() {
    throw InputError(std::string("cannot open it: ") + std::strerror(errno), false);
}

[[noreturn]] void cannotRead() {
    throw InputError(std::string("cannot read it: ") + std::strerror(errno), false);
}

[[noreturn]] void notInThisBuild(Content content) {
    throw InputError(notReadByThisBuild(content), true);
}

// The pixels of any format from a stream at its start, for preparation, gathering under the
// conversion's one claim.
std::unique_ptr<PixelReader> pixelsFor(Content content, std::FILE* file, ConversionMemory& memory,
                                       Damage& damage) {
    std::unique_ptr<PixelReader> pixels = openPixelReader(content, file, memory, damage);
    if (pixels == nullptr) notInThisBuild(content);
    return pixels;
}

std::unique_ptr<BitRows> decoderFor(Content content, std::FILE* file, Threshold threshold,
                                    MemoryBudget& budget, ConversionMemory& memory, Damage& damage,
                                    bool autoOrient) {
    std::unique_ptr<BitRows> rows =
        openRowReader(content, file, threshold, budget, memory, damage, autoOrient);
    if (rows == nullptr) notInThisBuild(content);
    return rows;
}

}  // namespace

std::string notAnImageFile() { return "not an image file xbm reads (" + formatsRead() + ")"; }

void spoolStream(platform::Scratch& scratch, std::FILE* stream, const unsigned char* head,
                 size_t got, uint64_t limit, const char* raisedBy) {
    const std::string folder = platform::temporaryFolder();
    platform::File copy;
    const auto cannotCopy = [&folder] {
        throw InputError("cannot keep a copy of it in " + folder + ": " + std::strerror(errno),
                         false);
    };
    // Only its owner may read it, whatever the umask.
    const platform::Existing privately{0600};
    if (!scratch.createFile(folder, "xbm-input", &privately, copy)) cannotCopy();
    std::vector<char> buffer(size_t{64} << 10);
    if (got != 0 && std::fwrite(head, 1, got, copy.get()) != got) cannotCopy();
    uint64_t copied = got;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), stream);
        copied += n;
        if (copied > limit) {
            throw InputError("a stream of more than " + bytesInWords(limit) +
                                 ", the limit of the copy xbm keeps of a stream to read it" +
                                 (raisedBy != nullptr ? std::string(" (") + raisedBy + ")" : ""),
                             false);
        }
        if (n != 0 && std::fwrite(buffer.data(), 1, n, copy.get()) != n) cannotCopy();
        if (n < buffer.size()) break;
    }
    if (std::ferror(stream)) cannotRead();
    if (!copy.close()) cannotCopy();
}

Input::Input(const xbmhost::Module& module, const std::string& path, Threshold threshold,
             MemoryBudget& budget, const image::Options* prepare, Damage::Policy damaged,
             bool autoOrient)
    : module_(&module),
      path_(path),
      prepare_(prepare),
      autoOrient_(autoOrient),
      memory_(std::make_unique<ConversionMemory>(budget)),
      damage_(std::make_unique<Damage>(damaged)) {
    if (path == platform::kStandardStream) {
        platform::File stream = platform::standardInput();
        if (!stream) cannotOpen();
        readStream(std::move(stream), threshold, budget);
        return;
    }
    if (namedXbm(path) && openNamedXbm(path, threshold, budget)) return;
    switch (platform::inputAt(path)) {
        case platform::InputEntry::stream: {
            platform::File stream = platform::openForReading(path);
            if (!stream) cannotOpen();
            readStream(std::move(stream), threshold, budget);
            return;
        }
        case platform::InputEntry::unknown:
            cannotOpen();
        case platform::InputEntry::folder:
            throw InputError("a folder, not a file", false);
        case platform::InputEntry::other:
            break;
    }
    openFile(path, threshold, budget);
}

Input::Input(const xbmhost::Module& module, const std::string& path,
             const xbmhost::ImageInfo& probed, MemoryBudget& budget, const image::Options* prepare)
    : module_(&module),
      path_(path),
      prepare_(prepare),
      memory_(std::make_unique<ConversionMemory>(budget)),
      damage_(std::make_unique<Damage>()),
      probed_(probed),
      width_(probed.width),
      height_(probed.height) {
    prepareXbm();
}

// A file named as XBM, told by the open of it that the probe then reads, so that its name is
// looked up once: false when that open could not tell, and the name is looked at as any other.
bool Input::openNamedXbm(const std::string& path, Threshold threshold, MemoryBudget& budget) {
    platform::InputFile opened(path);
    switch (opened.kind()) {
        case platform::InputFile::Kind::folder:
            throw InputError("a folder, not a file", false);
        case platform::InputFile::Kind::stream: {
            platform::File stream = opened.stream();
            if (!stream) cannotOpen();
            readStream(std::move(stream), threshold, budget);
            return true;
        }
        case platform::InputFile::Kind::regular: {
            // Refused, the descriptor is still ours, and closed with `opened`.
            const int32_t handle = QuarnelAdopt(opened.get());
            if (handle < 0) return false;
            static_cast<void>(opened.release());  // the kernel's now
            if (lookAndProbe(path, std::make_shared<XbmOpen>(handle))) {
                prepareXbm();
            } else {
                openUnprobed(path, threshold, budget);
            }
            return true;
        }
        case platform::InputFile::Kind::untold:
        case platform::InputFile::Kind::other:
            return false;
    }
    return false;
}

// A file that can be read again from its start: told by its content, or probed by the module.
void Input::openFile(const std::string& path, Threshold threshold, MemoryBudget& budget) {
    if (namedXbm(path) && lookAndProbe(path, std::make_shared<XbmOpen>(path))) {
        prepareXbm();
        return;
    }
    openUnprobed(path, threshold, budget);
}

// The same, once no probe through a handle of our own found XBM text.
void Input::openUnprobed(const std::string& path, Threshold threshold, MemoryBudget& budget) {
    platform::File file = platform::openForReading(path);
    if (!file) cannotOpen();
    unsigned char head[kSniffBytes] = {};
    size_t got = 0;
    const bool atStart = platform::peek(file.get(), head, sizeof head, got);
    const Content content = contentOf(head, got);
    if (content != Content::other) {
        file_ = std::move(file);
        try {
            if (!atStart) cannotRead();
            if (prepare_ != nullptr) {
                prepared(pixelsFor(content, file_.get(), *memory_, *damage_));
            } else {
                decoder_ = decoderFor(content, file_.get(), threshold, budget, *memory_, *damage_,
                                      autoOrient_);
            }
        } catch (const InputError&) {
            throw;
        } catch (const ConvertError& e) {
            throw InputError(e.what(), false);
        }
        width_ = static_cast<int32_t>(decoder_->width());  // at most kMaxSide
        height_ = static_cast<int32_t>(decoder_->height());
        return;
    }
    file = platform::File();  // the module opens the file itself
    probe(path);
    prepareXbm();
}

// A probed XBM file's rows through preparation, when it is asked for.
void Input::prepareXbm() {
    if (prepare_ == nullptr) return;
    decoder_ = std::make_unique<PreparedRows>(
        *memory_,
        std::make_unique<OneBitPixels>(xbmReader(*module_, path_, probed_, *memory_, held_)),
        *prepare_);
    width_ = static_cast<int32_t>(decoder_->width());  // at most kMaxSide
    height_ = static_cast<int32_t>(decoder_->height());
}

// The pixels prepared as asked; a reader that can decode smaller is told the size first.
void Input::prepared(std::unique_ptr<PixelReader> pixels) {
    // This has to come before the move below, while pixels still owns the reader.
    const image::Options options = hintedResize(*pixels, *prepare_);
    decoder_ = std::make_unique<PreparedRows>(*memory_, std::move(pixels), options);
}

// What is read cannot be read again: the sniffed bytes go to the decoder, or to the spool.
void Input::readStream(platform::File stream, Threshold threshold, MemoryBudget& budget) {
    unsigned char head[kSniffBytes] = {};
    size_t got = std::fread(head, 1, 2, stream.get());
    if (got == 2 && contentOf(head, got) == Content::pnm) {
        file_ = std::move(stream);
        try {
            if (prepare_ != nullptr) {
                prepared(std::make_unique<PnmReader>(file_.get(), head[1] - '0'));
            } else {
                decoder_ = std::make_unique<PreparedRows>(
                    std::make_unique<PnmReader>(file_.get(), head[1] - '0'), threshold);
            }
        } catch (const ConvertError& e) {
            throw InputError(e.what(), false);
        }
    } else {
        if (got == 2) got += std::fread(head + 2, 1, sizeof head - 2, stream.get());
        const Content content = contentOf(head, got);
        if (content != Content::png) {
            // A stream not even text is no XBM file either, as the module would find after a
            // copy of the whole stream (/dev/zero has no end).
            if (content == Content::other && !mayBeText(head, got)) {
                throw InputError(notAnImageFile(), true);
            }
            // XBM text for the module, which reads files by name, and the formats whose
            // readers seek: from a copy, of no more than the memory budget.
            spoolStream(spool_, stream.get(), head, got, budget.limit(), "--max-memory");
            openFile(spool_.path(), threshold, budget);
            return;
        }
        file_ = std::move(stream);
        const std::string_view consumed(reinterpret_cast<const char*>(head), got);
        try {
            if (prepare_ != nullptr) {
                prepared(std::make_unique<PngReader>(file_.get(), *memory_, *damage_, consumed));
            } else {
                decoder_ = std::make_unique<PreparedRows>(
                    std::make_unique<PngReader>(file_.get(), *memory_, *damage_, consumed, &budget),
                    threshold);
            }
        } catch (const ConvertError& e) {
            throw InputError(e.what(), false);
        }
    }
    width_ = static_cast<int32_t>(decoder_->width());  // at most kMaxSide
    height_ = static_cast<int32_t>(decoder_->height());
}

// A file named as XBM is looked at and probed through one open of our own, held for the load:
// true when it was XBM text to the look, and probed. Otherwise (another format, or no look)
// the file is opened as any other, which says why it cannot be.
bool Input::lookAndProbe(const std::string& path, std::shared_ptr<XbmOpen> held) {
    if (!held->open()) return false;
    unsigned char head[kSniffBytes] = {};
    size_t got = 0;
    while (got < sizeof head) {
        const int32_t read =
            QuarnelRead(held->handle(), head + got, static_cast<uint32_t>(sizeof head - got));
        if (read < 0) return false;
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    if (contentOf(head, got) != Content::other) return false;
    // fltInfo takes the handle wherever it stands.
    xbmhost::ImageInfo info;
    const xbmhost::Status status = module_->probeHandle(held->handle(), info);
    held_ = std::move(held);
    accept(path, status, info);
    return true;
}

void Input::probe(const std::string& named) {
    xbmhost::ImageInfo info;
    const xbmhost::Status probed = module_->probe(named, info);
    accept(named, probed, info);
}

void Input::accept(const std::string& named, const xbmhost::Status& probed,
                   const xbmhost::ImageInfo& info) {
    path_ = named;
    if (!probed.ok()) {
        const bool unknown =
            (probed.code == FLT_ERR_FORMAT || probed.code == FLT_ERR_TEXT) && !namedXbm(named);
        const bool held = held_ != nullptr && held_->open();
        throw InputError(unknown ? notAnImageFile()
                         : held ? explainXbmRefusal(held_->handle(), probed, XbmStep::probe).message
                                : explainXbmRefusal(named, probed, XbmStep::probe).message,
                         unknown);
    }
    if (info.width <= 0 || info.height <= 0) {
        throw InputError("the module reported an image of " + std::to_string(info.width) + " x " +
                             std::to_string(info.height) + " pixels",
                         false);
    }
    probed_ = info;
    width_ = info.width;
    height_ = info.height;
}

void Input::writeTo(RowWriter& writer) {
    if (decoder_ != nullptr) {
        copyRows(*decoder_, writer);
        return;
    }
    streamXbm(*module_, path_, probed_, writer, held_.get());
}

std::unique_ptr<BitRows> Input::reader() {
    if (decoder_ != nullptr) return std::move(decoder_);
    return xbmReader(*module_, path_, probed_, *memory_, held_);
}

std::optional<xbmhost::ImageInfo> Input::xbmProbe() const {
    // A stream's copy goes with this Input.
    if (file_ || !spool_.path().empty() || probed_.width <= 0) return std::nullopt;
    // This is the size of the file itself, even where preparation has given width_ and height_
    // other values.
    return probed_;
}

std::optional<XbmHotSpot> Input::xbmHotSpot() const {
    // Not through the probe's open, which a load on a thread of its own may be closing.
    if (probed_.width <= 0) return std::nullopt;
    return readXbmHotSpot(path_);
}

}  // namespace xbmcli
