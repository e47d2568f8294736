/*
 * Decodes a GIF's first frame through giflib and hands it out as rows of the whole logical screen.
 * The constructor reads records up to the first image descriptor and settles size, palette and
 * channels from them. After that read() is called once for each screen row, from the top, and
 * draws lines from giflib in the order the file holds them; an interlaced frame is decoded whole
 * when its first visible row is asked for. Both the reader and gifFrames() move the stream they
 * are given, so each needs it at the file's start.
 */
#include "formats/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace xbmcli {
namespace {

// The most bits of an LZW code's index that GIF allows: its colour tables have 256 entries.
constexpr int kMostCodeSize = 8;

// A count shorter than asked tells giflib that the read failed. lastByte changes only when bytes
// arrive, so after a failed read it still holds an earlier byte, and the constructor has to rule
// such a failure out before it trusts the value as a code size.
int readFromStream(GifFileType* gif, GifByteType* to, int count) {
    if (count <= 0) return 0;
    auto* source = static_cast<GifSource*>(gif->UserData);
    const size_t got = std::fread(to, 1, static_cast<size_t>(count), source->in);
    if (got > 0) source->lastByte = to[got - 1];
    return static_cast<int>(got);
}

std::string errorWords(int code) {
    const char* words = GifErrorString(code);
    return words != nullptr ? words : "error " + std::to_string(code);
}

}  // namespace

// A deleter has nobody to report to, so the error is dropped. The stream itself stays open, as
// giflib was given a callback and no file of its own.
void GifClose::operator()(GifFileType* gif) const noexcept {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
}

void GifReader::fail(const char* what, int code) const {
    // giflib has one code for a stream that ended and for one that could not be read; the stream's
    // end flag tells them apart.
    if (code == D_GIF_ERR_READ_FAILED && std::feof(in_)) {
        throw ConvertError(std::string(what) + ": the GIF data ends early");
    }
    throw ConvertError(std::string(what) + ": " + errorWords(code));
}

GifReader::GifReader(std::FILE* in, image::GatherBudget& memory) : in_(in), source_{in} {
    int error = 0;
    gif_.reset(DGifOpen(&source_, readFromStream, &error));
    if (gif_ == nullptr) fail("the GIF file cannot be read", error);
    GifFileType* gif = gif_.get();
    // The records before the first image: a graphic control extension may name its
    // transparent colour.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            fail("the GIF file cannot be read", gif->Error);
        }
        if (record == TERMINATE_RECORD_TYPE) throw ConvertError("the GIF file holds no image");
        if (record == IMAGE_DESC_RECORD_TYPE) break;
        if (record != EXTENSION_RECORD_TYPE) {
            fail("the GIF file cannot be read", D_GIF_ERR_WRONG_RECORD);
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
            fail("the GIF file cannot be read", gif->Error);
        }
        // The block's first byte is its length and the data follow it.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) {
                throw ConvertError("the GIF file's graphic control extension is broken");
            }
            // giflib gives -1 where the extension names no transparent colour, the same as the
            // field's initial value. Of several such extensions before the image, the last one
            // counts.
            transparent_ = control.TransparentColor;
        }
        // The remaining sub-blocks must be read through to the null block, or the next record type
        // would be taken from the middle of the extension.
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                fail("the GIF file cannot be read", gif->Error);
            }
        }
    }
    // The descriptor's last byte read is the LZW code size, which giflib refuses above 8 with
    // the words of a failed read: a read that failed has met the stream's end or an error.
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        if (gif->Error == D_GIF_ERR_READ_FAILED && std::feof(in_) == 0 && std::ferror(in_) == 0 &&
            source_.lastByte > kMostCodeSize) {
            throw ConvertError("the GIF file cannot be read: LZW code size " +
                               std::to_string(source_.lastByte) + ", where GIF allows at most " +
                               std::to_string(kMostCodeSize));
        }
        fail("the GIF file cannot be read", gif->Error);
    }
    // Kept now, since giflib's next read replaces lastByte.
    const int codeSize = source_.lastByte;
    const GifImageDesc& frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
        throw ConvertError("the GIF file's first frame has no pixels");
    }
    left_ = static_cast<uint32_t>(frame.Left);
    top_ = static_cast<uint32_t>(frame.Top);
    frameWidth_ = static_cast<uint32_t>(frame.Width);
    frameHeight_ = static_cast<uint32_t>(frame.Height);
    interlaced_ = frame.Interlace;
    // A screen of no size is taken to be as large as the frame reaches.
    width_ = gif->SWidth > 0 ? static_cast<uint32_t>(gif->SWidth) : left_ + frameWidth_;
    height_ = gif->SHeight > 0 ? static_cast<uint32_t>(gif->SHeight) : top_ + frameHeight_;
    // The comparison comes first because the subtraction is unsigned and would wrap. On a screen
    // 10 wide, a frame 5 wide at left 8 shows min(5, 2) = 2 columns, and one at left 12 shows
    // none.
    visibleWidth_ = left_ >= width_ ? 0 : std::min(frameWidth_, width_ - left_);
    visibleHeight_ = top_ >= height_ ? 0 : std::min(frameHeight_, height_ - top_);

    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map != nullptr && map->Colors != nullptr) {
        const int count = std::min(map->ColorCount, 256);
        for (int i = 0; i < count; ++i) {
            const GifColorType& c = map->Colors[i];
            palette_[3 * static_cast<size_t>(i)] = c.Red;
            palette_[3 * static_cast<size_t>(i) + 1] = c.Green;
            palette_[3 * static_cast<size_t>(i) + 2] = c.Blue;
        }
        indexBits_ = map->BitsPerPixel > 0 ? static_cast<uint32_t>(map->BitsPerPixel) : 8u;
    } else {
        useGreyTable(codeSize);
    }
    const bool covers =
        left_ == 0 && top_ == 0 && visibleWidth_ == width_ && visibleHeight_ == height_;
    // The fourth channel is needed for a transparent colour and also for screen pixels the frame
    // leaves uncovered.
    channels_ = transparent_ >= 0 || !covers ? 4 : 3;
    line_.resize(frameWidth_);
    if (interlaced_) {
        // Only reserved here; gatherInterlaced() allocates it.
        frameBytes_ = reserveGather(memory, uint64_t{frameWidth_} * frameHeight_,
                                    "an interlaced GIF frame of " + std::to_string(frameWidth_) +
                                        " x " + std::to_string(frameHeight_) + " pixels");
    }
}

// A frame with neither table is read with one of our own, as GIF lets a decoder: at the
// smallest code size, 2, which a two-colour picture is coded at too, index 0 black and every
// other white; above it a grey ramp from black at index 0 to white at the code size's last.
void GifReader::useGreyTable(int codeSize) {
    // The lower bound also keeps `last` at 1 or more, so the division below is never by zero.
    const int bits = std::clamp(codeSize, 2, kMostCodeSize);
    indexBits_ = bits == 2 ? 1u : static_cast<uint32_t>(bits);
    const uint32_t last = (1u << indexBits_) - 1u;
    for (uint32_t i = 0; i < 256; ++i) {
        // Adding half of `last` rounds to the nearest grey: at code size 3, `last` is 7 and index
        // 2 gives (510 + 3) / 7 = 73. Indices above `last` stay white.
        const uint32_t grey = (std::min(i, last) * 255u + last / 2u) / last;
        std::memset(&palette_[3 * size_t{i}], static_cast<int>(grey), 3);
    }
}

// giflib hands out pixels in file order, so the caller must know which row of the picture the line
// belongs to.
void GifReader::nextFrameLine(uint8_t* line) {
    if (DGifGetLine(gif_.get(), line, static_cast<int>(frameWidth_)) == GIF_ERROR) {
        fail("the GIF image cannot be decoded", gif_->Error);
    }
}

void GifReader::gatherInterlaced() {
    frame_ = ZeroedBytes(frameBytes_);
    // The four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr uint32_t kFirst[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    for (size_t pass = 0; pass < 4; ++pass) {
        for (uint32_t y = kFirst[pass]; y < frameHeight_; y += kStep[pass]) {
            // Lines arrive in pass order and go straight to their own rows: a frame of 10 rows
            // comes as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
            nextFrameLine(frame_.data() + size_t{y} * frameWidth_);
        }
    }
}

void GifReader::read(uint8_t* row) {
    if (row_ >= height_) throw ConvertError("the GIF image has no more rows");
    const size_t bytes = size_t{width_} * channels_;
    // Clearing first makes uncovered and transparent pixels right without further work: zero alpha
    // over black.
    std::memset(row, 0, bytes);
    const uint32_t y = row_++;
    // Rows outside the frame take nothing from giflib. Those inside are asked for from frame row 0
    // without gaps, which is what lets a line that is not interlaced be decoded on the spot.
    if (y < top_ || y - top_ >= visibleHeight_) return;
    const uint32_t frameRow = y - top_;
    const uint8_t* indices = nullptr;
    if (interlaced_) {
        if (frame_.empty()) gatherInterlaced();
        indices = frame_.data() + size_t{frameRow} * frameWidth_;
    } else {
        // The whole line is decoded even where the screen cuts it off, or the next one would start
        // in the middle of this one.
        nextFrameLine(line_.data());
        indices = line_.data();
    }
    for (uint32_t x = 0; x < visibleWidth_; ++x) {
        const uint8_t index = indices[x];
        uint8_t* out = row + size_t{channels_} * (left_ + x);
        // With no transparent colour this compares with -1, which no index equals.
        if (static_cast<int>(index) == transparent_) continue;  // stays transparent
        std::memcpy(out, &palette_[3 * size_t{index}], 3);
        if (channels_ == 4) out[3] = 255;
    }
}

// Any failure after the opening ends the count and returns what was found so far, so a file cut
// short still gives a number.
uint32_t gifFrames(std::FILE* in) {
    int error = 0;
    GifSource source{in};  // what readFromStream reads from, as the reader's own
    const std::unique_ptr<GifFileType, GifClose> opened(DGifOpen(&source, readFromStream, &error));
    if (opened == nullptr) throw ConvertError("the GIF file cannot be read: " + errorWords(error));
    GifFileType* gif = opened.get();
    uint32_t frames = 0;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return frames;
        int code = 0;
        GifByteType* block = nullptr;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return frames;
            // Counted once its descriptor is read, so a frame whose data then break off is
            // included.
            if (frames < UINT32_MAX) ++frames;
            if (DGifGetCode(gif, &code, &block) == GIF_ERROR) return frames;
            while (block != nullptr) {
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return frames;
            }
        } else if (record == EXTENSION_RECORD_TYPE) {
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return frames;
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return frames;
            }
        } else {
            return frames;
        }
    }
}

// The size is the screen's, not the frame's. "+alpha" tells of a transparent colour alone: a frame
// that merely leaves part of the screen uncovered has four channels and is still "indexed".
Description GifReader::description() const {
    return {"GIF", width_, height_, transparent_ >= 0 ? "indexed+alpha" : "indexed", indexBits_};
}

}  // namespace xbmcli
