#include "prepare/pipeline.h"

#include <utility>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

// Keeps the stages and reads through the last of them.
class Prepared final : public BitRows {
public:
    explicit Prepared(std::unique_ptr<BitRows> last) : last_(std::move(last)) {}
    uint32_t width() const override { return last_->width(); }
    uint32_t height() const override { return last_->height(); }
    void read(uint8_t* row) override {
        if (next_ == last_->height()) readPastTheEnd();
        ++next_;
        last_->read(row);
    }

private:
    std::unique_ptr<BitRows> last_;
    uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<BitRows> prepare(PixelRows& source, const Options& options) {
    std::unique_ptr<GreyRows> grey = greyRows(source, options.background);
    if (options.resize) {
        const Size size = fitSize(Size{grey->width(), grey->height()}, *options.resize);
        grey = resized(std::move(grey), size);
    }
    if (options.extent)
        grey = extended(std::move(grey), *options.extent, options.background.grey());
    grey = options.gatherBudget != nullptr ? oriented(std::move(grey), options.rotate, options.flip,
                                                      options.flop, *options.gatherBudget)
                                           : oriented(std::move(grey), options.rotate, options.flip,
                                                      options.flop, options.maxGatherBytes);
    std::unique_ptr<BitRows> bits;
    if (options.autoThreshold) {
        bits = thresholdedAtOtsusLevel(std::move(grey), options.tone, options.maxGatherBytes,
                                       options.gatherBudget);
    } else {
        grey = toned(std::move(grey), options.tone, options.maxGatherBytes, options.gatherBudget);
        bits = options.dither == Dither::none ? thresholded(std::move(grey), options.threshold)
                                              : dithered(std::move(grey), options.dither);
    }
    if (options.invert) bits = inverted(std::move(bits));
    return std::make_unique<Prepared>(std::move(bits));
}

// The stage alone: a row past the last is the source's to refuse, as the readers' own rows are.
std::unique_ptr<BitRows> prepare(PixelRows& source, Threshold threshold) {
    return thresholdedExactly(source, threshold);
}

}  // namespace xbmcli::image
