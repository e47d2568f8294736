#include "formats/input.h"

#include <cerrno>
#include <cstring>

#include "formats/format.h"
#include "formats/one_bit.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/prepared.h"
#include "formats/readers.h"
#include "formats/sniff.h"
#include "formats/xbm.h"
#include "formats/xbm_diagnosis.h"
#include "platform/platform.h"

namespace xbmcli {
namespace {

[[noreturn]] void cannotOpen() {
    throw InputError(std::string("cannot open it: ") + std::strerror(errno), false);
}

[[noreturn]] void notInThisBuild(Content content) {
    throw InputError(std::string("a ") + contentName(content) +
                         " file, which this build of xbm does not read (it reads " + formatsRead() +
                         ")",
                     true);
}

void toStart(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        throw ConvertError(std::string("cannot read it: ") + std::strerror(errno));
    }
}

std::unique_ptr<RowReader> decoderFor(Content content, std::FILE* file, Threshold threshold,
                                      MemoryBudget& budget) {
    toStart(file);
    if (content == Content::png) return std::make_unique<PngReader>(file, threshold, budget);
    if (content == Content::pnm) return std::make_unique<PnmReader>(file, threshold);
    std::unique_ptr<PixelReader> pixels = openPixelReader(content, file);
    if (pixels == nullptr) notInThisBuild(content);
    return std::make_unique<OneBitRows>(std::move(pixels), threshold);
}

// Every format as pixels, prepared; the memory the conversion gathers is claimed once.
std::unique_ptr<RowReader> preparedFor(Content content, std::FILE* file, MemoryBudget& budget,
                                       const image::Options& prepare) {
    toStart(file);
    auto memory = std::make_unique<ConversionMemory>(budget);
    std::unique_ptr<PixelReader> pixels;
    if (content == Content::png) {
        pixels = std::make_unique<PngPixelReader>(file, *memory);
    } else if (content == Content::pnm) {
        pixels = std::make_unique<PnmPixelReader>(file);
    } else {
        pixels = openPixelReader(content, file);
    }
    if (pixels == nullptr) notInThisBuild(content);
    const image::Options options = hintedResize(*pixels, prepare);
    return std::make_unique<PreparedRows>(std::move(memory), std::move(pixels), options);
}

}  // namespace

Input::Input(const xbmhost::Module& module, const std::string& path, Threshold threshold,
             MemoryBudget& budget, const image::Options* prepare)
    : module_(&module), path_(path) {
    const platform::Entry entry = platform::entryAt(path);
    if (entry == platform::Entry::unknown) cannotOpen();
    if (entry == platform::Entry::folder) throw InputError("a folder, not a file", false);
    platform::File file = platform::openForReading(path);
    if (!file) cannotOpen();
    unsigned char head[kSniffBytes] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    const Content content = contentOf(head, got);
    if (content != Content::other) {
        file_ = std::move(file);
        try {
            decoder_ = prepare != nullptr ? preparedFor(content, file_.get(), budget, *prepare)
                                          : decoderFor(content, file_.get(), threshold, budget);
        } catch (const InputError&) {
            throw;
        } catch (const ConvertError& e) {
            throw InputError(e.what(), false);
        }
        width_ = decoder_->width();
        height_ = decoder_->height();
        return;
    }
    file = platform::File();  // the module opens the file itself
    xbmhost::ImageInfo info;
    const xbmhost::Status probed = module.probe(path, info);
    if (!probed.ok()) {
        const bool unknown = (probed.code == FLT_ERR_FORMAT || probed.code == FLT_ERR_TEXT) &&
                             formatOfPath(path) != Format::xbm;
        throw InputError(unknown ? "not an image file xbm reads (" + formatsRead() + ")"
                                 : explainXbmRefusal(path, probed, XbmStep::probe).message,
                         unknown);
    }
    if (info.width <= 0 || info.height <= 0) {
        throw InputError("the module reported an image of " + std::to_string(info.width) + " x " +
                             std::to_string(info.height) + " pixels",
                         false);
    }
    width_ = info.width;
    height_ = info.height;
    if (prepare != nullptr) {
        decoder_ = std::make_unique<PreparedRows>(
            std::make_unique<ConversionMemory>(budget),
            std::make_unique<OneBitPixels>(xbmReader(module, path_, width_, height_)), *prepare);
        width_ = decoder_->width();
        height_ = decoder_->height();
    }
}

void Input::each(const RowFn& fn) {
    if (decoder_ != nullptr) {
        eachRow(*decoder_, fn);
        return;
    }
    streamXbm(*module_, path_, width_, height_, fn);
}

std::unique_ptr<RowReader> Input::reader() {
    if (decoder_ != nullptr) return std::move(decoder_);
    return xbmReader(*module_, path_, width_, height_);
}

}  // namespace xbmcli
