#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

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
    Gathered(std::unique_ptr<GreyRows> in, Turn o, const std::string& doing, uint64_t maxBytes,
             GatherBudget* budget)
        : in_(std::move(in)), o_(o), from_{in_->width(), in_->height()} {
        const uint64_t bytes = uint64_t{from_.width} * from_.height;  // sides fit 32 bits
        const std::string what = doing + " an image of " + std::to_string(from_.width) + " x " +
                                 std::to_string(from_.height) + " pixels";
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
    Turn o_;
    Size from_;
    Size to_;
    std::vector<uint8_t> pixels_;
    uint32_t next_ = 0;
};

}  // namespace

Turn turnOf(Rotation rotate, bool flip, bool flop) {
    Turn o;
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

Turn uprightTurn(uint32_t orientation) {
    // Where the stored first row and first column lie in the picture as it is seen: 2 the
    // first row at the top but read right to left, 3 at the bottom right to left, 4 at the
    // bottom, 5 the first row the left column, 6 the right column, 7 the right column read
    // bottom up, 8 the left column read bottom up.
    switch (orientation) {
        case 2:
            return {false, true, false};
        case 3:
            return {false, true, true};
        case 4:
            return {false, false, true};
        case 5:
            return {true, false, false};
        case 6:
            return turnOf(Rotation::clockwise90, false, false);
        case 7:
            return {true, true, true};
        case 8:
            return turnOf(Rotation::clockwise270, false, false);
        default:
            return {};
    }
}

Turn then(Turn first, Turn second) {
    if (!second.transpose) {
        return {first.transpose, first.mirrorX != second.mirrorX, first.mirrorY != second.mirrorY};
    }
    // A transpose swaps the axes the first turn's mirrors act on.
    return {!first.transpose, first.mirrorY != second.mirrorX, first.mirrorX != second.mirrorY};
}

std::unique_ptr<GreyRows> turned(std::unique_ptr<GreyRows> in, Turn turn, const std::string& doing,
                                 uint64_t maxBytes, GatherBudget* budget) {
    if (!turn.transpose && !turn.mirrorY) {
        if (!turn.mirrorX) return in;
        return std::make_unique<Flop>(std::move(in));
    }
    return std::make_unique<Gathered>(std::move(in), turn, doing, maxBytes, budget);
}

namespace {

// One-bit rows as grey bytes: 0 for black, 255 for white.
class BitsAsGrey final : public GreyRows {
public:
    explicit BitsAsGrey(std::unique_ptr<BitRows> in)
        : in_(std::move(in)), bits_(rowBuffer(bitRowBytes(in_->width()), 1)) {}
    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }
    void read(uint8_t* row) override {
        in_->read(bits_.data());
        const uint32_t w = in_->width();
        for (uint32_t x = 0; x < w; ++x) {
            const bool black = ((uint32_t{bits_[x / 8]} >> (7 - x % 8)) & 1u) != 0;
            row[x] = black ? 0 : 255;
        }
    }

private:
    std::unique_ptr<BitRows> in_;
    std::vector<uint8_t> bits_;
};

// The turned bits, where a row past the last is the stored rows' to refuse, in their source's
// words, as it is where nothing is turned.
class TurnedBits final : public BitRows {
public:
    TurnedBits(std::unique_ptr<BitRows> turned, BitRows& stored)
        : turned_(std::move(turned)), stored_(stored), spare_(bitRowBytes(stored.width())) {}
    uint32_t width() const override { return turned_->width(); }
    uint32_t height() const override { return turned_->height(); }
    void read(uint8_t* row) override {
        if (next_ == turned_->height()) {
            stored_.read(spare_.data());
            readPastTheEnd();
        }
        ++next_;
        turned_->read(row);
    }

private:
    std::unique_ptr<BitRows> turned_;
    BitRows& stored_;  // held by turned_'s stages
    std::vector<uint8_t> spare_;
    uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<BitRows> turnedBits(std::unique_ptr<BitRows> in, Turn turn,
                                    const std::string& doing, uint64_t maxBytes,
                                    GatherBudget* budget) {
    if (turn == Turn{}) return in;
    BitRows& stored = *in;
    std::unique_ptr<GreyRows> grey = std::make_unique<BitsAsGrey>(std::move(in));
    // Black stays below any level between its 0 and white's 255.
    return std::make_unique<TurnedBits>(
        thresholded(turned(std::move(grey), turn, doing, maxBytes, budget), 128), stored);
}

std::unique_ptr<GreyRows> oriented(std::unique_ptr<GreyRows> in, Rotation rotate, bool flip,
                                   bool flop, uint64_t maxBytes) {
    return turned(std::move(in), turnOf(rotate, flip, flop), kTurningWords, maxBytes, nullptr);
}

}  // namespace xbmcli::image
