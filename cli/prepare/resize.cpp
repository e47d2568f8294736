#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "prepare/light.h"
#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

// Which source samples make output sample i along one side, and how much each weighs.
// Shrinking (or keeping) a side, output i covers the source stretch [i * from / to,
// (i + 1) * from / to), each sample weighing the share of it the stretch covers; counted in
// units of 1 / to of a source sample, the ends are whole numbers. Growing a side, output i
// centred at (i + 0.5) * from / to - 0.5 blends the two nearest sample centres. Every
// product below stays under 2^63, sides being at most kMaxSide.
class Axis {
public:
    Axis(uint32_t from, uint32_t to) : from_(from), to_(to), grows_(to > from) {}

    struct Span {
        uint32_t first = 0;
        uint32_t last = 0;
        double t = 0;  // growing: the weight of `last`; the weight of `first` is 1 - t
    };

    [[nodiscard]] Span span(uint32_t i) const {
        Span s;
        if (!grows_) {
            s.first = static_cast<uint32_t>(uint64_t{i} * from_ / to_);
            s.last = static_cast<uint32_t>(((uint64_t{i} + 1) * from_ - 1) / to_);
            return s;
        }
        const int64_t twice = 2 * int64_t{to_};
        const int64_t at = (2 * int64_t{i} + 1) * int64_t{from_} - int64_t{to_};
        if (at <= 0) return s;  // before the first centre
        const auto j = static_cast<uint32_t>(at / twice);
        s.first = j;
        s.last = j;
        if (j >= from_ - 1) {
            s.first = s.last = from_ - 1;
        } else if (at % twice != 0) {
            s.last = j + 1;
            s.t = static_cast<double>(at % twice) / static_cast<double>(twice);
        }
        return s;
    }

    [[nodiscard]] double weight(uint32_t i, const Span& s, uint32_t j) const {
        if (grows_) return s.first == s.last ? 1.0 : (j == s.first ? 1.0 - s.t : s.t);
        const uint64_t lo = uint64_t{i} * from_;
        const uint64_t hi = lo + from_;
        const uint64_t start = std::max(uint64_t{j} * to_, lo);
        const uint64_t end = std::min((uint64_t{j} + 1) * to_, hi);
        return static_cast<double>(end - start) / static_cast<double>(from_);
    }

private:
    uint32_t from_;
    uint32_t to_;
    bool grows_;
};

class Resize final : public GreyRows {
public:
    Resize(std::unique_ptr<GreyRows> in, Size size)
        : in_(std::move(in)),
          from_{in_->width(), in_->height()},
          to_(size),
          across_(from_.width, to_.width),
          down_(from_.height, to_.height) {
        bytes_.resize(std::max<size_t>(1, rowBuffer(from_.width, 1)));
        for (auto& r : rows_) r.resize(rowBuffer(to_.width, sizeof(float)));
        sum_.resize(rowBuffer(to_.width, sizeof(double)));
        // The horizontal taps of every output column, at most from + 2 * to in all.
        first_.resize(rowBuffer(to_.width, sizeof(uint32_t)));
        start_.resize(rowBuffer(uint64_t{to_.width} + 1, sizeof(uint32_t)));
        weights_.reserve(rowBuffer(uint64_t{from_.width} + 2 * uint64_t{to_.width}, sizeof(float),
                                   std::max(from_.width, to_.width)));
        for (uint32_t x = 0; x < to_.width; ++x) {
            const Axis::Span s = across_.span(x);
            first_[x] = s.first;
            start_[x] = static_cast<uint32_t>(weights_.size());
            for (uint32_t j = s.first; j <= s.last; ++j) {
                weights_.push_back(static_cast<float>(across_.weight(x, s, j)));
            }
        }
        start_[to_.width] = static_cast<uint32_t>(weights_.size());
        for (uint32_t v = 0; v < 256; ++v) linear_[v] = toLinear(static_cast<uint8_t>(v));
    }

    uint32_t width() const override { return to_.width; }
    uint32_t height() const override { return to_.height; }

    void read(uint8_t* row) override {
        if (next_ == to_.height) readPastTheEnd();
        const uint32_t y = next_++;
        const Axis::Span s = down_.span(y);
        std::fill(sum_.begin(), sum_.end(), 0.0);
        for (uint32_t j = s.first; j <= s.last; ++j) {
            const double w = down_.weight(y, s, j);
            const std::vector<float>& line = rows_[fetch(j)];
            for (uint32_t x = 0; x < to_.width; ++x) sum_[x] += w * line[x];
        }
        for (uint32_t x = 0; x < to_.width; ++x) row[x] = fromLinear(sum_[x]);
    }

private:
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

    // The slot holding source row j, resampled across. Rows are wanted in order and two
    // consecutive output rows share at most two, so two slots suffice: the older is reused.
    size_t fetch(uint32_t j) {
        for (size_t k = 0; k < 2; ++k) {
            if (index_[k] == j) return k;
        }
        if (read_ > j) throw std::logic_error("a resized row wanted a source row it let go");
        size_t slot = 0;
        while (read_ <= j) {
            slot = (index_[0] == kNone || (index_[1] != kNone && index_[0] < index_[1])) ? 0 : 1;
            in_->read(bytes_.data());
            across(rows_[slot]);
            index_[slot] = read_++;
        }
        return slot;
    }

    void across(std::vector<float>& out) const {
        const float* w = weights_.data();
        for (uint32_t x = 0; x < to_.width; ++x) {
            const uint8_t* b = bytes_.data() + first_[x];
            double light = 0;
            for (uint32_t k = start_[x]; k < start_[x + 1]; ++k, ++b) light += w[k] * linear_[*b];
            out[x] = static_cast<float>(light);
        }
    }

    std::unique_ptr<GreyRows> in_;
    Size from_;
    Size to_;
    Axis across_;
    Axis down_;
    std::vector<uint8_t> bytes_;
    std::array<std::vector<float>, 2> rows_;
    std::array<uint64_t, 2> index_{kNone, kNone};
    std::vector<double> sum_;
    std::vector<uint32_t> first_;
    std::vector<uint32_t> start_;
    std::vector<float> weights_;
    std::array<float, 256> linear_{};
    uint64_t read_ = 0;
    uint32_t next_ = 0;
};

std::string sizeText(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// n * a / b to the nearest whole number, halves up, at least 1.
uint64_t scaled(uint64_t n, uint64_t a, uint64_t b) {
    return std::max<uint64_t>(1, (2 * n * a + b) / (2 * b));
}

}  // namespace

Size fitSize(Size source, const Geometry& g) {
    if (source.width == 0 || source.height == 0) {
        throw ImageError("an image of " + sizeText(source.width, source.height) +
                         " pixels has nothing to resize");
    }
    if (source.width > kMaxSide || source.height > kMaxSide || g.width > kMaxSide ||
        g.height > kMaxSide || (g.width == 0 && g.height == 0)) {
        throw ImageError("cannot resize " + sizeText(source.width, source.height) + " pixels to " +
                         sizeText(g.width, g.height));
    }
    const uint64_t w = source.width;
    const uint64_t h = source.height;
    uint64_t outW = g.width;
    uint64_t outH = g.height;
    if (g.percent) {
        outW = scaled(w, g.width, 100);
        outH = scaled(h, g.height, 100);
    } else if (g.exact && g.width != 0 && g.height != 0) {
        // as given
    } else if (g.cover && g.width != 0 && g.height != 0) {
        // The side that needs the larger scale binds, so that the other overflows the box.
        if (uint64_t{g.width} * h >= uint64_t{g.height} * w) {
            outH = scaled(h, g.width, w);
        } else {
            outW = scaled(w, g.height, h);
        }
    } else if (g.height == 0) {
        outH = scaled(h, g.width, w);
    } else if (g.width == 0) {
        outW = scaled(w, g.height, h);
    } else if (uint64_t{g.width} * h <= uint64_t{g.height} * w) {
        outH = scaled(h, g.width, w);  // the width binds
    } else {
        outW = scaled(w, g.height, h);
    }
    // Held side by side, as ImageMagick holds them: WxH!> may shrink one side and keep the other.
    if (g.only == Only::shrink) {
        outW = std::min(outW, w);
        outH = std::min(outH, h);
    } else if (g.only == Only::enlarge) {
        outW = std::max(outW, w);
        outH = std::max(outH, h);
    }
    if (outW > kMaxSide || outH > kMaxSide) {
        const std::string to =
            g.percent ? "by " + std::to_string(g.width) + "% x " + std::to_string(g.height) + "%"
                      : "to fit " + sizeText(g.width, g.height);
        throw ImageError("resizing " + sizeText(w, h) + " pixels " + to +
                         " makes a side longer than " + std::to_string(kMaxSide) + " pixels");
    }
    return Size{static_cast<uint32_t>(outW), static_cast<uint32_t>(outH)};
}

std::unique_ptr<GreyRows> resized(std::unique_ptr<GreyRows> in, Size size) {
    const Size from{in->width(), in->height()};
    if (from == size) return in;
    if (from.width == 0 || from.height == 0 || size.width == 0 || size.height == 0 ||
        from.width > kMaxSide || from.height > kMaxSide || size.width > kMaxSide ||
        size.height > kMaxSide) {
        throw ImageError("cannot resize " + sizeText(from.width, from.height) + " pixels to " +
                         sizeText(size.width, size.height));
    }
    return std::make_unique<Resize>(std::move(in), size);
}

}  // namespace xbmcli::image
