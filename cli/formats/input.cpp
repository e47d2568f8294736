#include "formats/input.h"

#include <cerrno>
#include <cstring>

#include "formats/format.h"
#include "formats/one_bit.h"
#include "formats/png.h"
#include "formats/pnm.h"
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

std::unique_ptr<RowReader> decoderFor(Content content, std::FILE* file, Threshold threshold,
                                      MemoryBudget& budget) {
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        throw ConvertError(std::string("cannot read it: ") + std::strerror(errno));
    }
    if (content == Content::png) return std::make_unique<PngReader>(file, threshold, budget);
    if (content == Content::pnm) return std::make_unique<PnmReader>(file, threshold);
    std::unique_ptr<PixelReader> pixels = openPixelReader(content, file);
    if (pixels == nullptr) {
        throw InputError(std::string("a ") + contentName(content) +
                             " file, which this build of xbm does not read (it reads " +
                             formatsRead() + ")",
                         true);
    }
    return std::make_unique<OneBitRows>(std::move(pixels), threshold);
}

}  // namespace

Input::Input(const xbmhost::Module& module, const std::string& path, Threshold threshold,
             MemoryBudget& budget)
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
            decoder_ = decoderFor(content, file_.get(), threshold, budget);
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
