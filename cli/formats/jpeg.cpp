#include "formats/jpeg.h"

#include <jpeglib.h>

#include <string>

#include "formats/exif.h"
#include "platform/platform.h"

namespace xbmcli {
namespace {

// libjpeg's output size at 1/denominator: the side rounded up.
uint32_t scaled(uint32_t side, unsigned denominator) {
    // Added in 64 bits, so a large side cannot wrap. A side of 1001 at 1/8 gives (1001 + 7) / 8 =
    // 126.
    return static_cast<uint32_t>((uint64_t{side} + denominator - 1) / denominator);
}

}  // namespace

JpegReader::JpegReader(std::FILE* in, image::GatherBudget& memory, Damage& damage)
    : damage_(damage) {
    jpeg_.reset(xbm_jpeg_new(in, static_cast<size_t>(kMaxLibraryAlloc)));
    if (jpeg_ == nullptr) throw ConvertError("not enough memory for the JPEG decoder");
    xbm_jpeg_accept_damage(jpeg_.get(), damage_.accepted() ? 1 : 0);
    if (xbm_jpeg_read_header(jpeg_.get(), &header_) != 0) fail();
    if (header_.width == 0 || header_.height == 0) {
        throw ConvertError("the JPEG file gives a size of " + std::to_string(header_.width) +
                           " x " + std::to_string(header_.height) + " pixels");
    }
    switch (header_.colour_space) {
        case JCS_GRAYSCALE:
            components_ = 1;
            break;
        case JCS_RGB:
            components_ = 3;
            break;
        case JCS_YCbCr:
            // Y is the grey every stage after the reader makes of a colour (the luma of
            // 299 R + 587 G + 114 B), as the encoder made it of the picture's own colours:
            // decoded alone, the chroma planes are neither decoded nor upsampled, and the
            // grey is not made again of colours clamped and rounded on their way out.
            components_ = 1;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            components_ = 4;
            cmyk_ = true;
            break;
        default:
            throw ConvertError("a JPEG image of " + std::to_string(header_.components) +
                               " components in no colour space xbm knows");
    }
    if (header_.multi_scan) {
        // Every coefficient of the image is held before the first row: two bytes a sample,
        // with room for the chroma planes at full size and each side padded to whole blocks
        // of the largest sampling (4 x 8 pixels). Sides of 16 bits: far from 2^64.
        const auto padded = [](unsigned side) { return (uint64_t{side} + 31u) / 32u * 32u; };
        const uint64_t bytes = padded(header_.width) * padded(header_.height) * 2u *
                               static_cast<uint64_t>(header_.components);
        const std::string size =
            std::to_string(header_.width) + " x " + std::to_string(header_.height) + " pixels";
        const size_t reserved =
            reserveGather(memory, bytes,
                          header_.progressive ? "a progressive JPEG image of " + size
                                              : "a JPEG image of " + size + " in several scans");
        // The budget is the one limit of the coefficients: libjpeg may take what was reserved
        // for them, beside its own ceiling for the rest of its work (a sum within the address
        // space, as the reservation is at most half of it).
        xbm_jpeg_allow_memory(jpeg_.get(), reserved + static_cast<size_t>(kMaxLibraryAlloc));
        // What the budget would not grant is refused in its words first; what it grants is
        // not held until the first row.
        if (dynamic_cast<const HeadersOnly*>(&memory) == nullptr) refuseTooFewBytes(in);
    }
    width_ = header_.width;
    height_ = header_.height;
    size_t exifSize = 0;
    const unsigned char* exif = xbm_jpeg_exif(jpeg_.get(), &exifSize);
    orientation_ = exifOrientation(exif, exifSize);
}

// libjpeg sets aside every coefficient of an image of several scans before its first row,
// whatever the file holds: a hundred bytes claiming 4375 x 51473 pixels would take 600 MB.
// Whole, such an image codes each block of each component with a bit at least (its first
// DC scans), so a file of fewer bits is damaged, and said so before anything is held. Where
// that is accepted, the budget stays the ceiling. Only a stream whose size is known, a file
// or a stream kept as one, is measured.
void JpegReader::refuseTooFewBytes(std::FILE* in) {
    const int64_t here = platform::seek(in, 0, SEEK_CUR);
    const int64_t end = here < 0 ? -1 : platform::seek(in, 0, SEEK_END);
    if (here < 0 || end < 0 || platform::seek(in, here, SEEK_SET) < 0) return;
    if ((header_.blocks + 7u) / 8u <= static_cast<unsigned long long>(end)) return;
    damage_.found(damaged(("its " + std::to_string(end) + " bytes are too few for the " +
                           std::to_string(header_.blocks) +
                           " blocks of 8 x 8 samples its header declares, a bit each at least")
                              .c_str()));
}

std::string JpegReader::damaged(const char* words) {
    return std::string("the JPEG file is damaged: ") + words;
}

void JpegReader::fail() const {
    // Refused, the first warning of damage is the failure.
    const char* damage = xbm_jpeg_damage(jpeg_.get());
    if (damage != nullptr && !damage_.accepted()) damage_.found(damaged(damage));
    throw ConvertError(std::string("the JPEG image cannot be read: ") +
                       xbm_jpeg_message(jpeg_.get()));
}

// Takes the strongest reduction whose two sides both still cover the target, so that whatever
// scales afterwards never has to enlarge. For 1000 x 800 and a target of 200 x 150, 1/8 gives 125
// x 100, too small, and 1/4 gives 250 x 200, which is taken. width() and height() change with it.
void JpegReader::shrinkHint(uint32_t targetWidth, uint32_t targetHeight) {
    if (started_) return;
    const uint32_t w = targetWidth == 0 ? 1 : targetWidth;
    const uint32_t h = targetHeight == 0 ? 1 : targetHeight;
    denominator_ = 1;
    for (const unsigned d : {8u, 4u, 2u}) {
        if (scaled(header_.width, d) >= w && scaled(header_.height, d) >= h) {
            denominator_ = d;
            break;
        }
    }
    width_ = scaled(header_.width, denominator_);
    height_ = scaled(header_.height, denominator_);
}

void JpegReader::start() {
    // libjpeg turns YCbCr into RGB and YCCK into CMYK itself, so read() meets only three layouts.
    const int out = components_ == 1 ? JCS_GRAYSCALE : cmyk_ ? JCS_CMYK : JCS_RGB;
    unsigned w = 0;
    unsigned h = 0;
    int components = 0;
    if (xbm_jpeg_start(jpeg_.get(), denominator_, out, &w, &h, &components) != 0) fail();
    // Callers size their rows from width() and channels(); a larger output would be written past
    // the end of them.
    if (w != width_ || h != height_ || components != static_cast<int>(components_)) {
        throw ConvertError("the JPEG decoder gave an image of another size than it said");
    }
    samples_.resize(rowBufferSize(w, components_, static_cast<int32_t>(w)));
    started_ = true;
}

void JpegReader::read(uint8_t* row) {
    if (row_ >= height_) throw ConvertError("the JPEG image has no more rows");
    if (!started_) start();
    if (!cmyk_) {
        if (xbm_jpeg_read_row(jpeg_.get(), row) != 0) fail();
        rowRead();
        return;
    }
    if (xbm_jpeg_read_row(jpeg_.get(), samples_.data()) != 0) fail();
    // No ink is 255 in Adobe's inverted samples and 0 in plain ones.
    const bool inverted = header_.adobe_inverted != 0;
    for (size_t x = 0; x < width_; ++x) {
        const uint8_t* p = &samples_[4 * x];
        const uint32_t k = inverted ? p[3] : 255u - p[3];
        for (size_t c = 0; c < 3; ++c) {
            const uint32_t v = inverted ? p[c] : 255u - p[c];
            row[3 * x + c] = static_cast<uint8_t>((v * k + 127u) / 255u);
        }
    }
    rowRead();
}

// After the last row the rest of the image is read to its end, which may be damaged too; what
// was accepted of damage is said then.
void JpegReader::rowRead() {
    if (++row_ < height_) return;
    if (xbm_jpeg_finish(jpeg_.get()) != 0) fail();
    if (const char* damage = xbm_jpeg_damage(jpeg_.get())) damage_.found(damaged(damage));
}

// Tells of the file, not of the rows: the size is the header's, whatever shrinkHint() chose, and
// CMYK counts as 32 bits though three channels are delivered.
Description JpegReader::description() const {
    const char* type = "rgb";
    switch (header_.colour_space) {
        case JCS_GRAYSCALE:
            type = "grey";
            break;
        case JCS_YCbCr:
            type = "ycbcr";
            break;
        case JCS_CMYK:
            type = "cmyk";
            break;
        case JCS_YCCK:
            type = "ycck";
            break;
        default:
            break;
    }
    return {"JPEG", header_.width, header_.height, type,
            8u * static_cast<uint32_t>(header_.components)};
}

}  // namespace xbmcli
