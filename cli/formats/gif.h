// GIF images through giflib: the first frame, placed on the logical screen, with its
// transparent colour; what the frame leaves uncovered is transparent. A frame with no colour
// table, its own or the screen's, takes greys of the reader's own (useGreyTable); an LZW code
// size above 8 is refused in words naming it. Rows stream, except that
// an interlaced frame is gathered first, at a byte a pixel, under what the constructor
// reserves of the conversion's memory.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "formats/readers.h"

struct GifFileType;

namespace xbmcli {

// The stream giflib reads, and the last byte it was given.
struct GifSource {
    std::FILE* in;
    int lastByte = -1;
};

struct GifClose {
    void operator()(GifFileType* gif) const noexcept;
};

class GifReader : public PixelReader {
public:
    GifReader(std::FILE* in, image::GatherBudget& memory);
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    [[nodiscard]] uint32_t width() const override { return width_; }
    [[nodiscard]] uint32_t height() const override { return height_; }
    [[nodiscard]] uint32_t channels() const override { return channels_; }
    void read(uint8_t* row) override;
    [[nodiscard]] Description description() const override;

private:
    [[noreturn]] void fail(const char* what, int code) const;
    void useGreyTable(int codeSize);
    void nextFrameLine(uint8_t* line);
    void gatherInterlaced();

    std::FILE* in_;
    GifSource source_;  // giflib's, so not moved while it reads
    std::unique_ptr<GifFileType, GifClose> gif_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t channels_ = 3;
    // The frame: where it lies, and how much of it lies on the screen.
    uint32_t left_ = 0;
    uint32_t top_ = 0;
    uint32_t frameWidth_ = 0;
    uint32_t frameHeight_ = 0;
    uint32_t visibleWidth_ = 0;
    uint32_t visibleHeight_ = 0;
    bool interlaced_ = false;
    int transparent_ = -1;
    uint32_t indexBits_ = 8;
    std::array<uint8_t, 3 * 256> palette_{};  // entries past the colour table black
    uint32_t row_ = 0;
    std::vector<uint8_t> line_;
    size_t frameBytes_ = 0;  // reserved
    ZeroedBytes frame_;      // interlaced frames only
};

// How many frames a GIF file holds, from the start of the stream: the image descriptors read,
// each frame's compressed blocks passed over, never decoded, up to the end or to a part that
// cannot be read. Throws ConvertError when the file cannot be opened as GIF.
[[nodiscard]] uint32_t gifFrames(std::FILE* in);

}  // namespace xbmcli
