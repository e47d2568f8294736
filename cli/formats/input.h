// The image in a file of any format xbm reads, whatever its name says: the format is told by
// the content, and an XBM file is probed through the filter module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/memory.h"
#include "image/options.h"
#include "image/rows.h"
#include "image/threshold.h"
#include "platform/file.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

// The input could not be read; notAnImage says the file is of no format xbm reads at all.
class InputError : public ConvertError {
public:
    InputError(const std::string& what, bool notAnImage)
        : ConvertError(what), notAnImage_(notAnImage) {}
    [[nodiscard]] bool notAnImage() const { return notAnImage_; }

private:
    bool notAnImage_;
};

// The image as one-bit rows. Grey and colour pixels go through the threshold, or, when
// `prepare` is given, through image preparation (which it then does instead of the threshold
// given here), each format read as pixels.
class Input {
public:
    // Throws InputError, or what preparation throws. Images gathered before their first row is
    // handed on (interlaced PNG, turned images) are held under the budget, which must outlive
    // the Input.
    Input(const xbmhost::Module& module, const std::string& path, Threshold threshold,
          MemoryBudget& budget, const image::Options* prepare = nullptr);

    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }

    // Hands every row to fn, first to last, on this thread; throws ConvertError. Once per
    // Input.
    void each(const RowFn& fn);
    // The rows one at a time instead, from a reader that must not outlive the Input; an XBM
    // file is then read on a thread of its own. Once per Input, instead of each().
    [[nodiscard]] std::unique_ptr<RowReader> reader();

private:
    const xbmhost::Module* module_;
    std::string path_;
    platform::File file_;                 // PNG and PNM, read by the decoder
    std::unique_ptr<RowReader> decoder_;  // released before the file it reads
    int32_t width_ = 0;
    int32_t height_ = 0;
};

}  // namespace xbmcli
