/*
 * Feeds in-memory pictures to row-based stages and drains a stage's output back into a picture.
 * Each source keeps a cursor that only moves forward, so it serves its rows once, top to bottom,
 * and throws std::logic_error when asked for one more. The readers pull exactly height() rows, and
 * the one for bits also checks the layout of each row as it arrives.
 */
#include "image_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace imagetest {

std::string show(const Picture& p) {
    std::string s = std::to_string(p.width) + " x " + std::to_string(p.height) + " {";
    for (uint32_t y = 0; y < p.height; ++y) {
        if (y > 0) s += " /";
        for (uint32_t x = 0; x < p.width; ++x) {
            s += ' ';
            s += std::to_string(p.at(x, y));
        }
    }
    s += " }";
    return s;
}

Samples::Samples(uint32_t width, uint32_t height, uint32_t channels, std::vector<uint8_t> samples)
    : width_(width), height_(height), channels_(channels), samples_(std::move(samples)) {
    // The member is measured, not the parameter, which was moved from just above. Widening the
    // first factor to size_t keeps the product from wrapping at 32 bits.
    if (samples_.size() != size_t{width} * height * channels) {
        throw std::invalid_argument("samples do not match the size");
    }
}

void Samples::read(uint8_t* row) {
    if (next_ >= height_) throw std::logic_error("a source row past the last was read");
    const size_t stride = size_t{width_} * channels_;
    // A picture of width 0 may have no buffer, so nothing is copied, but the row still counts as
    // read.
    if (stride != 0) std::memcpy(row, samples_.data() + next_ * stride, stride);
    ++next_;
}

namespace {

class GreySource final : public GreyRows {
public:
    explicit GreySource(Picture p) : p_(std::move(p)) {}
    uint32_t width() const override { return p_.width; }
    uint32_t height() const override { return p_.height; }
    void read(uint8_t* row) override {
        if (next_ >= p_.height) throw std::logic_error("a source row past the last was read");
        std::copy_n(p_.v.begin() + static_cast<ptrdiff_t>(size_t{next_} * p_.width), p_.width, row);
        ++next_;
    }

private:
    Picture p_;
    uint32_t next_ = 0;
};

}  // namespace

// The source gets its own copy of the picture, so it may outlive p.
std::unique_ptr<GreyRows> greySource(const Picture& p) { return std::make_unique<GreySource>(p); }

Picture readGrey(GreyRows& rows) {
    Picture p{rows.width(), rows.height(), {}};
    p.v.resize(size_t{p.width} * p.height);
    for (uint32_t y = 0; y < p.height; ++y) rows.read(p.v.data() + size_t{y} * p.width);
    return p;
}

Picture readBits(BitRows& rows) {
    Picture p{rows.width(), rows.height(), {}};
    const size_t bytes = xbmcli::bitRowBytes(p.width);
    std::vector<uint8_t> row(bytes + 1);
    for (uint32_t y = 0; y < p.height; ++y) {
        row.back() = 0xA5;  // a guard past the row
        rows.read(row.data());
        EXPECT_EQ(row.back(), 0xA5) << "row " << y << " was written past its end";
        for (uint32_t x = 0; x < p.width; ++x) {
            // The leftmost pixel is the highest bit of its byte: x = 9 is in byte 1, shifted down
            // by 6.
            p.v.push_back(static_cast<uint8_t>((uint32_t{row[x / 8]} >> (7u - x % 8u)) & 1u));
        }
        if (p.width % 8 != 0) {
            // For a width of 10 the mask is 0xFF >> 2 = 0x3F, the six low bits of the last byte
            // that no pixel uses.
            EXPECT_EQ(row[bytes - 1] & (0xFFu >> (p.width % 8)), 0u)
                << "row " << y << " has padding bits set";
        }
    }
    return p;
}

Picture flat(uint32_t width, uint32_t height, uint8_t grey) {
    return Picture{width, height, std::vector<uint8_t>(size_t{width} * height, grey)};
}

double whiteShare(const Picture& bits) {
    // The picture needs at least one pixel, as an empty one gives 0.0 / 0.0, which is not a
    // number.
    const auto white = std::count(bits.v.begin(), bits.v.end(), uint8_t{0});
    return static_cast<double>(white) / static_cast<double>(bits.v.size());
}

}  // namespace imagetest
