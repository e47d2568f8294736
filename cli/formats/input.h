// The image in a file of any format xbm reads, whatever its name says: the format is told by
// the content, and an XBM file is probed through the filter module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "formats/damage.h"
#include "formats/readers.h"
#include "formats/xbm_hot_spot.h"
#include "platform/file.h"
#include "platform/scratch.h"
#include "prepare/options.h"
#include "prepare/threshold.h"
#include "rows/memory.h"
#include "rows/rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

class XbmOpen;

// The input could not be read; notAnImage says the file is of no format xbm reads at all.
class InputError : public ConvertError {
public:
    InputError(const std::string& what, bool notAnImage)
        : ConvertError(what), notAnImage_(notAnImage) {}
    [[nodiscard]] bool notAnImage() const { return notAnImage_; }

private:
    bool notAnImage_;
};

// "not an image file xbm reads (XBM, ..., or WebP)": what every command says of such a file.
[[nodiscard]] std::string notAnImageFile();

// A stream's bytes, the `got` already read from it at `head` first, copied to a private file
// that `scratch` creates (and removes), of no more than `limit` bytes: what is read of a
// stream whose reader seeks, or of XBM text, which the module reads by name. `raisedBy`, when
// given, names the option that raises the limit. Throws InputError.
void spoolStream(platform::Scratch& scratch, std::FILE* stream, const unsigned char* head,
                 size_t got, uint64_t limit, const char* raisedBy);

// The image as one-bit rows. Grey and colour pixels go through the threshold, or, when
// `prepare` is given, through image preparation (which then does the threshold), every
// format read as pixels.
class Input {
public:
    // "-" is standard input. A stream (standard input, a FIFO) is read as it comes, except
    // that XBM text is copied to a private scratch file first: the module reads files by
    // name. Images gathered before their first row is handed on (what the table of formats
    // says each format gathers, and pictures turned) are held under the budget, which must
    // outlive the Input. A file damaged where its reader could go on is refused, or read as
    // its decoder makes of it where `damaged` accepts it (damageWarning() then says what was
    // wrong). Without `prepare`, a picture whose Orientation tag asks it is turned upright
    // unless autoOrient is off (with `prepare`, its autoOrient says). Throws InputError, or
    // what preparation throws.
    Input(const xbmhost::Module& module, const std::string& path, Threshold threshold,
          MemoryBudget& budget, const image::Options* prepare = nullptr,
          Damage::Policy damaged = Damage::Policy::refuse, bool autoOrient = true);
    // An XBM file that another Input probed (xbmProbe()), neither opened nor probed again:
    // the module loads it at the size that probe found.
    Input(const xbmhost::Module& module, const std::string& path, const xbmhost::ImageInfo& probed,
          MemoryBudget& budget, const image::Options* prepare = nullptr);

    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }

    // Hands every row to a writer (not finished), first to last, on this thread, made in its
    // own room where it has some; throws ConvertError. Once per Input.
    void writeTo(RowWriter& writer);
    // The rows one at a time instead, from a reader that must not outlive the Input; an XBM
    // file is then read on a thread of its own. Once per Input, instead of writeTo().
    [[nodiscard]] std::unique_ptr<BitRows> reader();
    // What the module's probe found of an XBM file read by its own name, for another Input
    // of the same file.
    [[nodiscard]] std::optional<xbmhost::ImageInfo> xbmProbe() const;
    // The hot spot of an XBM input (formats/xbm_hot_spot.h); nothing for other formats.
    [[nodiscard]] std::optional<XbmHotSpot> xbmHotSpot() const;
    // What damage was accepted in the rows read so far, for a warning; empty when none.
    [[nodiscard]] std::string damageWarning() const { return damage_->warning(); }

private:
    [[nodiscard]] bool openNamedXbm(const std::string& path, Threshold threshold,
                                    MemoryBudget& budget);
    void openFile(const std::string& path, Threshold threshold, MemoryBudget& budget);
    void openUnprobed(const std::string& path, Threshold threshold, MemoryBudget& budget);
    [[nodiscard]] bool lookAndProbe(const std::string& path, std::shared_ptr<XbmOpen> held);
    void readStream(platform::File stream, Threshold threshold, MemoryBudget& budget);
    void probe(const std::string& named);
    void accept(const std::string& named, const xbmhost::Status& probed,
                const xbmhost::ImageInfo& info);
    void prepared(std::unique_ptr<PixelReader> pixels);
    void prepareXbm();

    const xbmhost::Module* module_;
    std::string path_;
    const image::Options* prepare_;  // the caller's, while the Input is made
    bool autoOrient_ = true;         // without prepare_
    platform::Scratch spool_;        // a stream's copy, outlives the reader
    platform::File file_;            // PNG and PNM, read by the decoder
    // What the conversion holds of the budget, for every reader and stage that gathers; the
    // decoder, and the reader handed out, are released first.
    std::unique_ptr<ConversionMemory> memory_;
    std::unique_ptr<Damage> damage_;    // what the readers found, which outlives them
    std::unique_ptr<BitRows> decoder_;  // released before the file it reads
    xbmhost::ImageInfo probed_;         // XBM, which the module reads
    std::shared_ptr<XbmOpen> held_;     // the probe's open of it, until its load ends
    int32_t width_ = 0;
    int32_t height_ = 0;
};

}  // namespace xbmcli
