/*
 * Turns a still WebP file into rows of RGB or RGBA bytes. The constructor reads the first block,
 * takes the size and the alpha from its header and reserves memory for the decoding to come. The
 * first read() runs the whole decode into image_, and each read() then copies one row out. head_
 * carries the first block over to decode(), so the stream must stay where the constructor left it
 * until that first read().
 */
#include "formats/webp.h"

#include <webp/decode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace xbmcli {
namespace {

constexpr size_t kBlock = size_t{1} << 16;

const char* statusWords(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "not enough memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "the data is broken";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "a feature libwebp does not support";
        // Both codes mean that more bytes were wanted, so they share their words.
        case VP8_STATUS_SUSPENDED:
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the WebP data ends early";
        case VP8_STATUS_USER_ABORT:
            return "stopped";
        default:
            return "an unknown failure";
    }
}

[[noreturn]] void fail(const char* what, VP8StatusCode status) {
    throw ConvertError(std::string(what) + ": " + statusWords(status));
}

struct IdecDelete {
    void operator()(WebPIDecoder* idec) const noexcept { WebPIDelete(idec); }
};

}  // namespace

WebpReader::WebpReader(std::FILE* in, image::GatherBudget& memory) : in_(in), head_(kBlock) {
    // A file shorter than a block leaves head_ at what was read; a header cut off by that is
    // refused by WebPGetFeatures below.
    head_.resize(std::fread(head_.data(), 1, head_.size(), in_));
    if (std::ferror(in_)) {
        throw ConvertError(std::string("the WebP file cannot be read: ") + std::strerror(errno));
    }
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(head_.data(), head_.size(), &features);
    if (status != VP8_STATUS_OK) fail("the WebP file cannot be read", status);
    if (features.has_animation) {
        throw ConvertError("an animated WebP file, which xbm does not read");
    }
    if (features.width <= 0 || features.height <= 0) {
        throw ConvertError("the WebP file gives a size of " + std::to_string(features.width) +
                           " x " + std::to_string(features.height) + " pixels");
    }
    width_ = static_cast<uint32_t>(features.width);
    height_ = static_cast<uint32_t>(features.height);
    channels_ = features.has_alpha ? 4 : 3;
    // Sides of 24 bits at most: nothing here comes near 2^64.
    const uint64_t pixels = uint64_t{width_} * height_;
    const uint64_t image = pixels * channels_;
    // The lossless decoder keeps the picture as 32-bit pixels of its own; the lossy one, a
    // plane for the alpha.
    const uint64_t library = features.format == 2 ? 4 * pixels : features.has_alpha ? pixels : 0;
    // A lossy image of 100 x 50 pixels with alpha reserves 20000 bytes for the rows and 5000 for
    // the alpha plane; a lossless one 20000 and 20000.
    static_cast<void>(reserveGather(
        memory, image + library,
        "a WebP image of " + std::to_string(width_) + " x " + std::to_string(height_) + " pixels"));
    imageBytes_ = static_cast<size_t>(image);  // no more than was reserved
}

void WebpReader::decode() {
    image_ = ZeroedBytes(imageBytes_);
    const int stride = static_cast<int>(width_ * channels_);
    // The decoder writes straight into image_, which therefore has to keep its buffer until idec
    // is gone.
    std::unique_ptr<WebPIDecoder, IdecDelete> idec(
        WebPINewRGB(channels_ == 4 ? MODE_RGBA : MODE_RGB, image_.data(), image_.size(), stride));
    if (idec == nullptr) throw ConvertError("not enough memory for the WebP decoder");
    // The bytes already read go in first; the stream continues right after them. WebPIAppend keeps
    // a copy of its own, so the block can be refilled each time round.
    std::vector<uint8_t> block = std::move(head_);
    for (;;) {
        const VP8StatusCode status = WebPIAppend(idec.get(), block.data(), block.size());
        if (status == VP8_STATUS_OK) return;
        // Suspended only means that the picture needs more data; other codes end the conversion.
        if (status != VP8_STATUS_SUSPENDED) fail("the WebP image cannot be decoded", status);
        block.resize(kBlock);
        block.resize(std::fread(block.data(), 1, block.size(), in_));
        if (block.empty()) {
            if (std::ferror(in_)) {
                throw ConvertError(std::string("the WebP file cannot be read: ") +
                                   std::strerror(errno));
            }
            throw ConvertError("the WebP image cannot be decoded: the WebP data ends early");
        }
    }
}

void WebpReader::read(uint8_t* row) {
    if (row_ >= height_) throw ConvertError("the WebP image has no more rows");
    if (row_ == 0) decode();
    const size_t bytes = size_t{width_} * channels_;
    // `row` must have room for width times channels bytes: row 2 of an RGB image 100 wide is the
    // 300 bytes from offset 600.
    std::memcpy(row, image_.data() + bytes * row_, bytes);
    ++row_;
}

Description WebpReader::description() const {
    return {"WebP", width_, height_, channels_ == 4 ? "rgba" : "rgb", 8 * channels_};
}

}  // namespace xbmcli
