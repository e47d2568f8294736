#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

// Every rotation and mirroring is one of eight: an optional transpose (out(x, y) =
// in(y, x)), then an optional mirror of each axis of the result. A turn clockwise is a
// transpose then a flop; a half turn a flip and a flop; a turn anticlockwise a transpose
// then a flip. Mirrors after the turn toggle.
struct Orientation {
    bool transpose = false;
    bool mirrorX = false;
    bool mirrorY = false;
};

Orientation orientation(Rotation rotate, bool flip, bool flop) {
    Orientation o;
    switch (rotate) {
        case Rotation::none:
            break;
        case Rotation::clockwise90:
            o = {true, true, false};
            break;
        case Rotation::clockwise180:
            o = {false, true, true};
            break;
        case Rotation::clockwise270:
            o = {true, false, true};
            break;
    }
    o.mirrorY = o.mirrorY != flip;
    o.mirrorX = o.mirrorX != flop;
    return o;
}

class Flop final : public GreyRows {
public:
    explicit Flop(std::unique_ptr<GreyRows> in) : in_(std::move(in)) {}
    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }
    void read(uint8_t* row) override {
        in_->read(row);
        std::reverse(row, row + in_->width());
    }

private:
    std::unique_ptr<GreyRows> in_;
};

std::string mib(uint64_t bytes) {
    const uint64_t whole = bytes >> 20;
    const uint64_t rest = bytes & ((uint64_t{1} << 20) - 1);
    if (rest == 0) return std::to_string(whole) + " MiB";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// The whole image, a byte a pixel, handed out turned and mirrored.
class Gathered final : public GreyRows {
public:
    // Either budget may be absent: a fixed limit, or one the caller shares with others.
    Gathered(std::unique_ptr<GreyRows> in, Orientation o, uint64_t maxBytes, GatherBudget* budget)
        : in_(std::move(in)), o_(o), from_{in_->width(), in_->height()} {
        const uint64_t bytes = uint64_t{from_.width} * from_.height;  // sides fit 32 bits
        const std::string what = "turning or flipping an image of " + std::to_string(from_.width) +
                                 " x " + std::to_string(from_.height) + " pixels";
        if (budget == nullptr && bytes > maxBytes) {
            throw ImageError(what + " holds " + mib(bytes) + ", more than the limit of " +
                             mib(maxBytes));
        }
        if (bytes > SIZE_MAX) throw ImageError(what + " holds more than this build can address");
        if (budget != nullptr) budget->reserve(bytes, what);
        to_ = o_.transpose ? Size{from_.height, from_.width} : from_;
        pixels_.resize(std::max<size_t>(1, static_cast<size_t>(bytes)));
    }

    uint32_t width() const override { return to_.width; }
    uint32_t height() const override { return to_.height; }

    void read(uint8_t* row) override {
        if (next_ == to_.height) readPastTheEnd();
        if (next_ == 0) gather();
        const uint32_t y = next_++;
        const size_t stride = from_.width;
        const uint32_t b = o_.mirrorY ? to_.height - 1 - y : y;
        if (!o_.transpose) {
            const uint8_t* line = pixels_.data() + b * stride;
            if (o_.mirrorX) {
                std::reverse_copy(line, line + to_.width, row);
            } else {
                std::copy(line, line + to_.width, row);
            }
            return;
        }
        // out(x, y) = in(column b, row a), a the mirrored x
        const uint8_t* column = pixels_.data() + b;
        for (uint32_t x = 0; x < to_.width; ++x) {
            const uint32_t a = o_.mirrorX ? to_.width - 1 - x : x;
            row[x] = column[a * stride];
        }
    }

private:
    void gather() {
        const size_t stride = from_.width;
        for (uint32_t y = 0; y < from_.height; ++y) in_->read(pixels_.data() + y * stride);
    }

    std::unique_ptr<GreyRows> in_;
    Orientation o_;
    Size from_;
    Size to_;
    std::vector<uint8_t> pixels_;
    uint32_t next_ = 0;
};

}  // namespace

namespace {

std::unique_ptr<GreyRows> orientedWithin(std::unique_ptr<GreyRows> in, Rotation rotate, bool flip,
                                         bool flop, uint64_t maxBytes, GatherBudget* budget) {
    const Orientation o = orientation(rotate, flip, flop);
    if (!o.transpose && !o.mirrorY) {
        if (!o.mirrorX) return in;
        return std::make_unique<Flop>(std::move(in));
    }
    return std::make_unique<Gathered>(std::move(in), o, maxBytes, budget);
}

}  // namespace

std::unique_ptr<GreyRows> oriented(std::unique_ptr<GreyRows> in, Rotation rotate, bool flip,
                                   bool flop, uint64_t maxBytes) {
    return orientedWithin(std::move(in), rotate, flip, flop, maxBytes, nullptr);
}

std::unique_ptr<GreyRows> oriented(std::unique_ptr<GreyRows> in, Rotation rotate, bool flip,
                                   bool flop, GatherBudget& budget) {
    return orientedWithin(std::move(in), rotate, flip, flop, 0, &budget);
}

}  // namespace xbmcli::image
