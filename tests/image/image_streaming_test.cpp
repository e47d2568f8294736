// Streaming: the stages pull a source row only when an output row needs it, and hold a few
// rows, not the image. The heap is counted by replacing the global allocation functions
// (not on Windows, where the C++ runtime may be a DLL of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "prepare/pipeline.h"
#include "prepare/stages.h"

namespace {

// Atomic only so that no thread a sanitizer starts could race on them; the tests run on one.
std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};
constexpr size_t kHeader = 16;  // keeps the alignment malloc gave

}  // namespace

#ifndef _WIN32
void* operator new(size_t n) {
    void* block = std::malloc(n + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &n, sizeof n);
    const size_t live = gLive += n;
    if (live > gPeak) gPeak = live;
    return static_cast<char*>(block) + kHeader;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - kHeader;
    size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    gLive -= n;
    std::free(block);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }
#endif

namespace {

using namespace xbmcli::image;

// A tall grey ramp made a row at a time, counting the rows asked for.
class Tall final : public PixelRows {
public:
    Tall(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    uint32_t channels() const override { return 1; }
    void read(uint8_t* row) override {
        EXPECT_LT(read_, height_) << "a source row past the last";
        std::memset(row, static_cast<int>(read_ % 251), width_);
        ++read_;
    }
    [[nodiscard]] uint32_t rowsRead() const { return read_; }

private:
    uint32_t width_;
    uint32_t height_;
    uint32_t read_ = 0;
};

struct Case {
    const char* name;
    uint32_t height;  // of the output, the source being 1 x 100000
    Dither dither;
};

TEST(ImageStreaming, ResizeReadsOnlyTheRowsItNeeds) {
    constexpr uint32_t kFrom = 100000;
    for (const Case c : {Case{"shrink", 1000, Dither::none}, Case{"grow", 250000, Dither::none},
                         Case{"shrink, dither", 777, Dither::floydSteinberg},
                         Case{"grow, dither", 100003, Dither::atkinson}}) {
        Tall source(1, kFrom);
        Options options;
        options.resize = Geometry{1, c.height, true};
        options.extent = Size{3, c.height};
        options.dither = c.dither;
        [[maybe_unused]] const size_t before = gLive;
        gPeak = gLive.load();
        {
            const auto rows = prepare(source, options);
            ASSERT_EQ(rows->height(), c.height) << c.name;
            uint8_t row[1] = {};
            for (uint32_t y = 0; y < c.height; ++y) {
                rows->read(row);
                // Output row y covers source rows up to (y + 1) * from / to; growing, the one
                // after the nearest centre below may be wanted too.
                const uint64_t covered = (uint64_t{y} + 1) * kFrom / c.height + 2;
                ASSERT_LE(source.rowsRead(), covered) << c.name << ", output row " << y;
            }
        }
        EXPECT_EQ(source.rowsRead(), kFrom) << c.name;
#ifndef _WIN32
        EXPECT_LT(gPeak - before, size_t{8192}) << c.name << ": the heap held a whole column";
        EXPECT_EQ(gLive, before) << c.name;
#endif
    }
}

TEST(ImageStreaming, OnlyTheGatheringStagesHoldTheImage) {
#ifdef _WIN32
    GTEST_SKIP() << "the heap is not counted on Windows";
#else
    Tall source(1, 100000);
    Options options;
    options.flip = true;
    const size_t before = gLive;
    gPeak = gLive.load();
    {
        const auto rows = prepare(source, options);
        uint8_t row[1] = {};
        for (uint32_t y = 0; y < rows->height(); ++y) rows->read(row);
    }
    // The counting sees a gathered image, so the bound above is not empty.
    EXPECT_GE(gPeak - before, size_t{100000});
    EXPECT_EQ(gLive, before);
#endif
}

}  // namespace
