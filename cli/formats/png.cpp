#include "formats/png.h"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "formats/stream.h"

namespace xbmcli {
namespace {

// Bounds for what a PNG file may make the decoder hold besides the image rows.
constexpr size_t kChunkLimit = size_t{64} << 20;

[[noreturn]] void fail(const char* what, int rc) {
    throw ConvertError(std::string(what) + ": " + spng_strerror(rc));
}

// Adam7: the first column and the column step of each pass.
constexpr uint32_t kPassFirst[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

}  // namespace

int PngReader::readResumed(spng_ctx*, void* user, void* destination, size_t length) {
    auto& resumed = *static_cast<Resumed*>(user);
    auto* out = static_cast<char*>(destination);
    const size_t early = std::min(length, resumed.head.size() - resumed.at);
    std::memcpy(out, resumed.head.data() + resumed.at, early);
    resumed.at += early;
    const size_t rest = length - early;
    if (rest == 0) return 0;
    if (std::fread(out + early, 1, rest, resumed.rest) == rest) return 0;
    return std::ferror(resumed.rest) ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

void SpngFree::operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }

PngReader::PngReader(std::FILE* in, Threshold threshold, std::string_view consumed)
    : threshold_(threshold) {
    ctx_.reset(spng_ctx_new(0));
    if (ctx_ == nullptr) throw ConvertError("not enough memory for the PNG decoder");
    spng_set_chunk_limits(ctx_.get(), kChunkLimit, kChunkLimit);
    int rc = 0;
    if (consumed.empty()) {
        rc = spng_set_png_file(ctx_.get(), in);
    } else {
        resumed_ = std::make_unique<Resumed>(Resumed{std::string(consumed), 0, in});
        rc = spng_set_png_stream(ctx_.get(), readResumed, resumed_.get());
    }
    if (rc != 0) fail("the PNG file cannot be read", rc);
    spng_ihdr ihdr{};
    rc = spng_get_ihdr(ctx_.get(), &ihdr);
    if (rc != 0) fail("not a PNG file xbm reads", rc);
    if (ihdr.width > INT32_MAX || ihdr.height > INT32_MAX || ihdr.width == 0 || ihdr.height == 0) {
        throw ConvertError("the PNG file gives a size of " + std::to_string(ihdr.width) + " x " +
                           std::to_string(ihdr.height) + " pixels");
    }
    width_ = static_cast<int32_t>(ihdr.width);
    height_ = static_cast<int32_t>(ihdr.height);
    interlaced_ = ihdr.interlace_method != 0;
    // The narrowest layout that keeps every sample: one byte per pixel for plain greyscale.
    spng_trns trns{};
    const bool transparent = spng_get_trns(ctx_.get(), &trns) == 0;
    uint64_t pixelBytes = 8;
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8 && !transparent) {
        format_ = SPNG_FMT_G8;
        pixelBytes = 1;
    } else if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth == 16) {
        format_ = SPNG_FMT_GA16;
        pixelBytes = 4;
    } else if (ihdr.bit_depth <= 8) {
        format_ = SPNG_FMT_RGBA8;
        pixelBytes = 4;
    } else {
        format_ = SPNG_FMT_RGBA16;
    }
    decoded_.resize(rowBufferSize(ihdr.width, pixelBytes, width_));
    if (interlaced_) {
        const uint64_t bytes = static_cast<uint64_t>(rowBytes(width_)) * ihdr.height;
        if (bytes > (uint64_t{1} << 32)) {
            throw ConvertError("an interlaced PNG image of " + std::to_string(width_) + " x " +
                               std::to_string(height_) + " pixels is larger than xbm converts");
        }
    }
    const int flags = format_ == SPNG_FMT_G8 ? 0 : SPNG_DECODE_TRNS;
    rc = spng_decode_image(ctx_.get(), nullptr, 0, format_, flags | SPNG_DECODE_PROGRESSIVE);
    if (rc != 0) fail("the PNG image cannot be decoded", rc);
}

void PngReader::decodeRow(uint8_t* bits, uint32_t firstColumn, uint32_t step) {
    const int rc = spng_decode_row(ctx_.get(), decoded_.data(), decoded_.size());
    if (rc != 0 && rc != SPNG_EOI) fail("the PNG image cannot be decoded", rc);
    const auto w = static_cast<uint32_t>(width_);
    const uint8_t* d = decoded_.data();
    const auto sample16 = [d](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, d + 2 * at, sizeof v);  // the decoder's host order
        return static_cast<uint32_t>(v);
    };
    for (uint32_t x = firstColumn; x < w; x += step) {
        bool black = false;
        switch (format_) {
            case SPNG_FMT_G8:
                black = threshold_.grey(d[x], 255);
                break;
            case SPNG_FMT_GA16: {
                const uint32_t g = sample16(2 * size_t{x});
                black = threshold_.rgba(g, g, g, sample16(2 * size_t{x} + 1), 65535);
                break;
            }
            case SPNG_FMT_RGBA8: {
                const uint8_t* p = d + 4 * size_t{x};
                black = threshold_.rgba(p[0], p[1], p[2], p[3], 255);
                break;
            }
            default: {
                const size_t at = 4 * size_t{x};
                black = threshold_.rgba(sample16(at), sample16(at + 1), sample16(at + 2),
                                        sample16(at + 3), 65535);
                break;
            }
        }
        if (black) setBlack(bits, x);
    }
}

void PngReader::gatherInterlaced() {
    const size_t stride = rowBytes(width_);
    image_.assign(stride * static_cast<size_t>(height_), 0);
    for (;;) {
        spng_row_info info{};
        const int rc = spng_get_row_info(ctx_.get(), &info);
        if (rc == SPNG_EOI) break;
        if (rc != 0) fail("the PNG image cannot be decoded", rc);
        if (info.pass < 0 || info.pass > 6 || info.row_num >= static_cast<uint32_t>(height_)) {
            throw ConvertError("the PNG decoder reported an impossible row");
        }
        const auto pass = static_cast<size_t>(info.pass);
        decodeRow(&image_[stride * info.row_num], kPassFirst[pass], kPassStep[pass]);
    }
}

void PngReader::read(uint8_t* row) {
    if (row_ >= height_) throw ConvertError("the PNG image has no more rows");
    const size_t stride = rowBytes(width_);
    if (interlaced_) {
        if (row_ == 0) gatherInterlaced();
        std::memcpy(row, &image_[stride * static_cast<size_t>(row_)], stride);
    } else {
        std::memset(row, 0, stride);
        decodeRow(row, 0, 1);
    }
    ++row_;
}

PngWriter::PngWriter(std::FILE* out, int32_t width, int32_t height)
    : out_(out), width_(width), height_(height) {
    buffer_.resize(rowBufferSize(rowBytes(width), 1, width));
    ctx_.reset(spng_ctx_new(SPNG_CTX_ENCODER));
    if (ctx_ == nullptr) throw ConvertError("not enough memory for the PNG encoder");
    int rc = spng_set_png_file(ctx_.get(), out);
    if (rc != 0) fail("the PNG file cannot be written", rc);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 1;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    rc = spng_set_ihdr(ctx_.get(), &ihdr);
    if (rc != 0) fail("the PNG file cannot be written", rc);
    rc = spng_encode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG,
                           SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (rc != 0) fail("the PNG file cannot be written", rc);
}

void PngWriter::write(const uint8_t* row) {
    if (row_ >= height_) throw ConvertError("more rows than the image holds");
    // PNG greyscale has 0 for black.
    for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = static_cast<uint8_t>(~row[i]);
    clearPadding(buffer_.data(), width_);
    errno = 0;
    const int rc = spng_encode_row(ctx_.get(), buffer_.data(), buffer_.size());
    ++row_;
    if (rc == SPNG_EOI && row_ == height_) return;
    if (rc != 0) {
        if (rc == SPNG_IO_ERROR && errno != 0) failWrite();
        fail("the PNG file cannot be written", rc);
    }
}

void PngWriter::finish() { finishStream(out_, row_, height_); }

}  // namespace xbmcli
