/*
 * Builds a chain of row stages, each moved into the next, so that a read() on the result pulls
 * rows back through the chain from the source. One prepare() picks its stages from the options;
 * the other thresholds the samples directly and then turns the bits if the orientation asks it.
 * Stages that gather a whole image draw on the same budget or limit.
 */
#include "prepare/pipeline.h"

#include <string>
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
        // Tested before the count moves, so next_ stops at the height and every later call throws
        // too.
        if (next_ == last_->height()) readPastTheEnd();
        ++next_;
        last_->read(row);
    }

private:
    std::unique_ptr<BitRows> last_;
    uint32_t next_ = 0;
};

// What a refusal of the gather for the turn upright says the stage was doing.
std::string uprightWords(uint32_t orientation) {
    return "turning upright (Orientation " + std::to_string(orientation) +
           "; --no-auto-orient keeps the stored order)";
}

}  // namespace

std::unique_ptr<BitRows> prepare(PixelRows& source, const Options& options) {
    std::unique_ptr<GreyRows> grey = greyRows(source, options.background);
    const uint32_t orientation = source.orientation();
    const Turn upright = options.autoOrient ? uprightTurn(orientation) : Turn{};
    Turn asked = turnOf(options.rotate, options.flip, options.flop);
    std::string doing = kTurningWords;
    // Resize and extent measure the picture as it is seen, so the upright turn must come first: a
    // 400 x 300 source with Orientation 6 is 300 x 400 here, and a width of 150 gives 150 x 200,
    // not 150 x 113.
    if (options.resize || options.extent) {
        grey = turned(std::move(grey), upright, uprightWords(orientation), options.maxGatherBytes,
                      options.gatherBudget);
    } else if (upright != Turn{}) {
        // Nothing between the two turns: one gather makes both.
        doing = asked == Turn{} ? uprightWords(orientation)
                                : uprightWords(orientation) + " and turning or flipping";
        // Upright goes first, as the order of two turns matters. Orientation 6 with a clockwise270
        // rotation cancels to Turn{}, and turned() then hands the rows back without gathering.
        asked = then(upright, asked);
    }
    if (options.resize) {
        const Size size = fitSize(Size{grey->width(), grey->height()}, *options.resize);
        grey = resized(std::move(grey), size);
    }
    if (options.extent)
        grey = extended(std::move(grey), *options.extent, options.background.grey());
    grey = turned(std::move(grey), asked, doing, options.maxGatherBytes, options.gatherBudget);
    std::unique_ptr<BitRows> bits;
    // Otsu's level takes precedence: options.threshold and options.dither are not consulted in
    // this branch.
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
std::unique_ptr<BitRows> prepare(PixelRows& source, Threshold threshold, const Upright& upright) {
    // Thresholding first keeps the samples' full precision; the turn only moves finished bits.
    std::unique_ptr<BitRows> bits = thresholdedExactly(source, threshold);
    if (!upright.autoOrient) return bits;
    const uint32_t orientation = source.orientation();
    const Turn turn = uprightTurn(orientation);
    if (turn == Turn{}) return bits;
    return turnedBits(std::move(bits), turn, uprightWords(orientation), upright.maxGatherBytes,
                      upright.budget);
}

}  // namespace xbmcli::image
