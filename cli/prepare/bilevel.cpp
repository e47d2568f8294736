/*
 * Turns rows of grey into rows of black and white, eight pixels to a byte, the leftmost in the
 * high bit and a set bit meaning black. Each stage owns the one it reads from and pulls one row
 * from it for each row asked of it, so rows come in order, top to bottom. The ordered and
 * diffusing stages count the rows themselves, because the pattern and the scan's direction depend
 * on the row number. Both compare linear light, while the plain threshold compares the stored
 * grey.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "prepare/bayer.h"
#include "prepare/light.h"
#include "prepare/stages.h"

namespace xbmcli::image {

namespace {

// Only sets bits, so a caller clears the row first. Pixel 10 is 0x80 >> 2 = 0x20 in byte 1.
void setBlack(uint8_t* row, uint32_t x) {
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
}

class Threshold final : public BitRows {
public:
    // The cast to unsigned relies on thresholded having refused a negative level.
    Threshold(std::unique_ptr<GreyRows> in, int level)
        : in_(std::move(in)), level_(static_cast<uint32_t>(level)) {
        // At least one byte is kept, even where the row buffer's size comes out as 0.
        grey_.resize(std::max<size_t>(1, rowBuffer(in_->width(), 1)));
    }
    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }
    void read(uint8_t* row) override {
        in_->read(grey_.data());
        const uint32_t w = in_->width();
        std::memset(row, 0, bitRowBytes(w));
        for (uint32_t x = 0; x < w; ++x) {
            // Strictly below, so level 0 leaves a row all white and level 256 makes it all black,
            // grey stopping at 255.
            if (grey_[x] < level_) setBlack(row, x);
        }
    }

private:
    std::unique_ptr<GreyRows> in_;
    uint32_t level_;
    std::vector<uint8_t> grey_;
};

class Ordered final : public BitRows {
public:
    explicit Ordered(std::unique_ptr<GreyRows> in) : in_(std::move(in)) {
        grey_.resize(std::max<size_t>(1, rowBuffer(in_->width(), 1)));
        // One entry for each grey byte, so that read looks the light up instead of calling
        // toLinear for each pixel.
        for (uint32_t v = 0; v < 256; ++v) linear_[v] = toLinear(static_cast<uint8_t>(v));
    }
    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }
    void read(uint8_t* row) override {
        static constexpr auto kMatrix = bayer();
        in_->read(grey_.data());
        const uint32_t w = in_->width();
        // read is not told which row it makes, so the count picks the matrix row, and a skipped or
        // repeated call would shift the pattern.
        const auto& levels = kMatrix[y_++ % 8];
        std::memset(row, 0, bitRowBytes(w));
        // White where the light passes the cell's level, the 64 levels spread evenly over
        // 0 to 1, so that the share of white cells is the light.
        for (uint32_t x = 0; x < w; ++x) {
            // A light of 0.5 gives 32, which passes levels 0 to 31: half the cells are white. The
            // added half keeps the ends pure: light 0 passes no level, and light 1 gives 64, above
            // even 63.5.
            if (!(linear_[grey_[x]] * 64.0f > static_cast<float>(levels[x % 8]) + 0.5f)) {
                setBlack(row, x);
            }
        }
    }

private:
    std::unique_ptr<GreyRows> in_;
    std::vector<uint8_t> grey_;
    std::array<float, 256> linear_{};
    uint32_t y_ = 0;
};

struct Tap {
    int dx;  // forward, in the direction of the scan
    // Rows down from the current one. It must stay below Diffused::kRows, or the error would land
    // in a row already in use.
    uint32_t dy;
    float weight;
};

// The weights add up to 16/16, so the whole error is passed on, less what falls into the margins.
constexpr std::array<Tap, 4> kFloydSteinberg{
    {{1, 0, 7.0f / 16}, {-1, 1, 3.0f / 16}, {0, 1, 5.0f / 16}, {1, 1, 1.0f / 16}}};
// Atkinson's kernel passes on three quarters of the error, on purpose.
constexpr std::array<Tap, 6> kAtkinson{{{1, 0, 1.0f / 8},
                                        {2, 0, 1.0f / 8},
                                        {-1, 1, 1.0f / 8},
                                        {0, 1, 1.0f / 8},
                                        {1, 1, 1.0f / 8},
                                        {0, 2, 1.0f / 8}}};

// Error diffusion, every other row scanned right to left. Only the rows the error reaches
// are kept, each with two columns of margin either side for the error that falls off.
class Diffused final : public BitRows {
public:
    // The current row and the two below it, the furthest that Atkinson's kernel reaches.
    static constexpr uint32_t kRows = 3;
    static constexpr uint32_t kMargin = 2;

    // The taps are pointed to, not copied, so the table must outlive the stage.
    Diffused(std::unique_ptr<GreyRows> in, const Tap* taps, size_t count)
        : in_(std::move(in)), taps_(taps), count_(count) {
        const uint32_t w = in_->width();
        grey_.resize(std::max<size_t>(1, rowBuffer(w, 1)));
        // The width is widened to 64 bits before the margins are added. The errors start at 0.
        for (auto& e : error_) e.resize(rowBuffer(uint64_t{w} + 2 * kMargin, sizeof(float), w));
        for (uint32_t v = 0; v < 256; ++v) linear_[v] = toLinear(static_cast<uint8_t>(v));
    }
    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }

    void read(uint8_t* row) override {
        in_->read(grey_.data());
        const uint32_t w = in_->width();
        const uint32_t y = y_++;
        const bool backwards = y % 2 == 1;
        // The rows form a ring: row 4 uses slot 1, which row 1 has finished with.
        std::vector<float>& here = error_[y % kRows];
        std::memset(row, 0, bitRowBytes(w));
        for (uint32_t k = 0; k < w; ++k) {
            const uint32_t x = backwards ? w - 1 - k : k;
            // With the error added, the light may fall below 0 or rise above 1; it is not clamped.
            const float light = linear_[grey_[x]] + here[x + kMargin];
            const bool white = light >= 0.5f;
            if (!white) setBlack(row, x);
            // A light of 0.6 turns white and leaves -0.4, of which Floyd-Steinberg hands -0.175 to
            // the next pixel, making it likelier to be black.
            const float error = light - (white ? 1.0f : 0.0f);
            for (size_t t = 0; t < count_; ++t) {
                const Tap& tap = taps_[t];
                // Mirrored with the scan, so that a tap of dx 1 and dy 0 still reaches a pixel not
                // yet decided.
                const int dx = backwards ? -tap.dx : tap.dx;
                // x + kMargin + dx stays within the margins: |dx| <= kMargin
                const auto at = static_cast<size_t>(static_cast<int64_t>(x) + kMargin + dx);
                error_[(y + tap.dy) % kRows][at] += error * tap.weight;
            }
        }
        // This slot next serves row y + 3, and row y + 1 may already add to it through a tap two
        // rows down, so it must be cleared now.
        std::fill(here.begin(), here.end(), 0.0f);
    }

private:
    std::unique_ptr<GreyRows> in_;
    const Tap* taps_;
    size_t count_;
    std::vector<uint8_t> grey_;
    std::array<std::vector<float>, kRows> error_;
    std::array<float, 256> linear_{};
    uint32_t y_ = 0;
};

class Invert final : public BitRows {
public:
    explicit Invert(std::unique_ptr<BitRows> in) : in_(std::move(in)) {}
    uint32_t width() const override { return in_->width(); }
    uint32_t height() const override { return in_->height(); }
    void read(uint8_t* row) override {
        in_->read(row);
        const uint32_t w = in_->width();
        const size_t bytes = bitRowBytes(w);
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        // The unused low bits of the last byte became 1 above and are cleared again. A width of 10
        // leaves 2 pixels there, and the mask 0xC0 keeps just those.
        if (w % 8 != 0)
            row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] & (0xFFu << (8 - w % 8)));
    }

private:
    std::unique_ptr<BitRows> in_;
};

}  // namespace

std::unique_ptr<BitRows> thresholded(std::unique_ptr<GreyRows> in, int level) {
    if (level < 0 || level > 256) {
        throw OptionError("the threshold " + std::to_string(level) + " is not 0 to 256");
    }
    return std::make_unique<Threshold>(std::move(in), level);
}

std::unique_ptr<BitRows> dithered(std::unique_ptr<GreyRows> in, Dither dither) {
    switch (dither) {
        case Dither::floydSteinberg:
            return std::make_unique<Diffused>(std::move(in), kFloydSteinberg.data(),
                                              kFloydSteinberg.size());
        case Dither::atkinson:
            return std::make_unique<Diffused>(std::move(in), kAtkinson.data(), kAtkinson.size());
        case Dither::ordered:
            return std::make_unique<Ordered>(std::move(in));
        // Not dithering is no stage of its own, so it falls through to the refusal below.
        case Dither::none:
            break;
    }
    throw OptionError("no way of dithering was chosen");
}

std::unique_ptr<BitRows> inverted(std::unique_ptr<BitRows> in) {
    return std::make_unique<Invert>(std::move(in));
}

}  // namespace xbmcli::image
