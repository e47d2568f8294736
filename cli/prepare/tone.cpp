#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

using Levels = std::array<uint8_t, 256>;
using Histogram = std::array<uint64_t, 256>;

// A level in 0 to 1 back to a byte. Rounded down, as ImageMagick's own tone operators come out
// (the peers' test compares every level); the small excess keeps an exact step, such as the
// identity's, from falling to the byte below it.
uint8_t toByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    return static_cast<uint8_t>(std::min(255.0, std::floor(v * 255.0 + 1e-6)));
}

// --gamma, then --brightness and --contrast, on the stored level: each a function of the level
// alone, so one table of 256 bytes does them all.
Levels curve(const Tone& tone) {
    // ImageMagick's -brightness-contrast: the contrast is the slope's angle, from flat (-100)
    // through 45 degrees (0) towards upright (100); the line goes through mid-grey raised by the
    // brightness, which shifts every level by that share of white.
    const double slope = std::tan(std::numbers::pi * (tone.contrast + 100) / 400.0);
    const double b = tone.brightness / 100.0;
    const double intercept = b + (1.0 - b) / 2.0 * (1.0 - slope);
    Levels out{};
    for (uint32_t v = 0; v < 256; ++v) {
        double level = v / 255.0;
        if (tone.gamma != 1.0) level = toByte(std::pow(level, 1.0 / tone.gamma)) / 255.0;
        if (tone.brightness != 0 || tone.contrast != 0) level = slope * level + intercept;
        out[v] = toByte(level);
    }
    return out;
}

// The darkest level with more than `share` of the pixels below or at it, and the lightest
// with more above or at it; stretched to 0 and 255, the levels between linearly.
Levels stretch(const Histogram& h, uint64_t pixels) {
    Levels out{};
    for (uint32_t v = 0; v < 256; ++v) out[v] = static_cast<uint8_t>(v);
    const uint64_t clipped = pixels / 200;  // 0.5 %
    uint32_t lo = 0;
    for (uint64_t seen = h[0]; lo < 255 && seen <= clipped; seen += h[++lo]) {
    }
    uint32_t hi = 255;
    for (uint64_t seen = h[255]; hi > 0 && seen <= clipped; seen += h[--hi]) {
    }
    if (hi <= lo) return out;  // one level, or nearly: nothing to stretch
    for (uint32_t v = 0; v < 256; ++v) {
        if (v <= lo) {
            out[v] = 0;
        } else if (v >= hi) {
            out[v] = 255;
        } else {
            out[v] = static_cast<uint8_t>((2 * (v - lo) * 255 + (hi - lo)) / (2 * (hi - lo)));
        }
    }
    return out;
}

// Otsu's level: the split of the histogram into dark (below the level) and light that
// makes the two classes' means furthest apart, weighed by their sizes (the variance between
// them largest). Where several levels do so equally (an empty stretch between two peaks), the
// middle one. A picture of one level keeps the default.
int otsu(const Histogram& h) {
    double total = 0;
    double sum = 0;
    for (uint32_t v = 0; v < 256; ++v) {
        total += static_cast<double>(h[v]);
        sum += static_cast<double>(v) * static_cast<double>(h[v]);
    }
    double dark = 0;
    double darkSum = 0;
    double best = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    for (uint32_t t = 1; t < 256; ++t) {
        dark += static_cast<double>(h[t - 1]);
        darkSum += static_cast<double>(t - 1) * static_cast<double>(h[t - 1]);
        const double light = total - dark;
        if (dark == 0 || light == 0) continue;
        const double gap = darkSum / dark - (sum - darkSum) / light;
        const double between = dark * light * gap * gap;
        if (between > best * (1 + 1e-12)) {
            best = between;
            first = last = t;
        } else if (between >= best * (1 - 1e-12) && last == t - 1) {
            last = t;
        }
    }
    if (best == 0) return Threshold::kDefault;
    return static_cast<int>((first + last + 1) / 2);
}

std::string mib(uint64_t bytes) {
    return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

// The levels mapped through the tone's tables; the picture gathered first, a byte a pixel,
// where a table or Otsu's level needs its histogram.
class Toned final : public GreyRows {
public:
    Toned(std::unique_ptr<GreyRows> in, const Tone& tone, bool wantsLevel, uint64_t maxBytes,
          GatherBudget* budget)
        : in_(std::move(in)), tone_(tone), curve_(curve(tone)) {
        gathers_ = tone.normalize || wantsLevel;
        if (!gathers_) return;
        const uint64_t bytes = uint64_t{in_->width()} * in_->height();
        const std::string what = "the histogram of an image of " + std::to_string(in_->width()) +
                                 " x " + std::to_string(in_->height()) + " pixels";
        if (budget == nullptr && bytes > maxBytes) {
            throw ImageError(what + " holds " + mib(bytes) + ", more than the limit of " +
                             mib(maxBytes));
        }
        if (bytes > SIZE_MAX) throw ImageError(what + " holds more than this build can address");
        if (budget != nullptr) budget->reserve(bytes, what);
        pixels_.resize(std::max<size_t>(1, static_cast<size_t>(bytes)));
    }

    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }

    void read(uint8_t* row) override {
        if (next_ == in_->height()) readPastTheEnd();
        gather();
        const uint32_t w = in_->width();
        if (gathers_) {
            const uint8_t* line = pixels_.data() + size_t{next_} * w;
            for (uint32_t x = 0; x < w; ++x) row[x] = levels_[line[x]];
        } else {
            in_->read(row);
            for (uint32_t x = 0; x < w; ++x) row[x] = curve_[row[x]];
        }
        ++next_;
    }

    // Otsu's level of the toned picture.
    int level() {
        gather();
        Histogram toned{};
        for (uint32_t v = 0; v < 256; ++v) toned[levels_[v]] += histogram_[v];
        return otsu(toned);
    }

private:
    void gather() {
        if (ready_) return;
        ready_ = true;
        levels_ = curve_;
        if (!gathers_) return;
        const uint32_t w = in_->width();
        for (uint32_t y = 0; y < in_->height(); ++y) {
            uint8_t* line = pixels_.data() + size_t{y} * w;
            in_->read(line);
            for (uint32_t x = 0; x < w; ++x) ++histogram_[line[x]];
        }
        if (tone_.normalize) {
            const Levels stretched = stretch(histogram_, uint64_t{w} * in_->height());
            for (uint32_t v = 0; v < 256; ++v) levels_[v] = curve_[stretched[v]];
        }
    }

    std::unique_ptr<GreyRows> in_;
    Tone tone_;
    Levels curve_;
    Levels levels_{};
    Histogram histogram_{};
    std::vector<uint8_t> pixels_;
    bool gathers_ = false;
    bool ready_ = false;
    uint32_t next_ = 0;
};

// The threshold at Otsu's level, found when the first row is asked for.
class AutoThreshold final : public BitRows {
public:
    explicit AutoThreshold(std::unique_ptr<Toned> in)
        : toned_(in.get()), width_(in->width()), height_(in->height()), in_(std::move(in)) {}
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    void read(uint8_t* row) override {
        if (!bits_) bits_ = thresholded(std::move(in_), toned_->level());
        bits_->read(row);
    }

private:
    Toned* toned_;  // owned by in_, then by bits_
    uint32_t width_;
    uint32_t height_;
    std::unique_ptr<Toned> in_;
    std::unique_ptr<BitRows> bits_;
};

}  // namespace

bool Tone::any() const { return normalize || gamma != 1.0 || brightness != 0 || contrast != 0; }

std::unique_ptr<GreyRows> toned(std::unique_ptr<GreyRows> in, const Tone& tone, uint64_t maxBytes,
                                GatherBudget* budget) {
    if (!tone.any()) return in;
    return std::make_unique<Toned>(std::move(in), tone, false, maxBytes, budget);
}

std::unique_ptr<BitRows> thresholdedAtOtsusLevel(std::unique_ptr<GreyRows> in, const Tone& tone,
                                                 uint64_t maxBytes, GatherBudget* budget) {
    return std::make_unique<AutoThreshold>(
        std::make_unique<Toned>(std::move(in), tone, true, maxBytes, budget));
}

int otsuLevel(const std::array<uint64_t, 256>& histogram) { return otsu(histogram); }

}  // namespace xbmcli::image
