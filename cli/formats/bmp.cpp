/*
 * Decodes BMP images into rows of 8-bit samples, top row first whichever way up the file stores
 * them: one grey channel, red, green and blue, or those with alpha. The constructor reads header,
 * bit masks and palette in file order from one stream, and settles depth, channel count and row
 * size before a pixel is touched. After that read() hands out one row per call and takes one of
 * two paths. Run-length coded data is decoded whole into palette indices at the first call, while
 * other data is read a row at a time, seeking where file order differs from image order. Bad input
 * ends in a ConvertError.
 */
#include "formats/bmp.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "xbmbase/checked.h"

namespace xbmcli {
namespace {

// Compression codes of the header.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;

// The bytes are widened to unsigned 32 bits before shifting, so a top byte of 128 or more never
// lands in the sign bit of an int.
uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Takes its reason from errno, so it has to be called before another library call can overwrite
// the value the failed one left.
[[noreturn]] void cannotRead() {
    throw ConvertError(std::string("the BMP file cannot be read: ") + std::strerror(errno));
}

// A row the header puts where no file reaches: past what a seek can say, or past the largest
// file the system allows, where the seek fails with EINVAL or EOVERFLOW, not for want of
// reading. To the reader it is data that ended early, as past the end of a file it would be.
[[noreturn]] void outOfReach(uint32_t row, uint32_t height, std::optional<uint64_t> at) {
    throw ConvertError("the BMP data ends early, in row " + std::to_string(row) + " of " +
                       std::to_string(height) + ", which its header puts at byte " +
                       (at ? std::to_string(*at) : std::string("2^64 or more")) +
                       ", past the largest file the system can hold");
}

// A short read has two causes: ferror tells a failing device from a file that simply stops, and
// only the latter is blamed on the part named by where.
void readExactly(std::FILE* in, void* to, size_t bytes, const char* where) {
    if (std::fread(to, 1, bytes, in) == bytes) return;
    if (std::ferror(in)) cannotRead();
    throw ConvertError(std::string("the BMP file ends in its ") + where);
}

// Splits a mask into its shift and its top value: 0x03E0 gives shift 5 and max 31. A zero mask is
// a channel the file lacks, and its max of 0 is what field() and expandRaw() test for.
BmpReader::Mask maskOf(uint32_t bits, uint32_t bitsPerPixel, const char* name) {
    if (bits == 0) return {};
    // The depth is tested first because shifting a 32-bit value by 32 is undefined; at 32 bits no
    // mask can lie outside the pixel.
    if (bitsPerPixel < 32 && (bits >> bitsPerPixel) != 0) {
        throw ConvertError(std::string("the BMP bit mask for ") + name +
                           " lies outside its pixels of " + std::to_string(bitsPerPixel) + " bits");
    }
    const auto shift = static_cast<uint32_t>(std::countr_zero(bits));
    const uint32_t max = bits >> shift;
    // A single run of ones plus one shares no bit with itself. 0x0500 shifts down to 5, and 5 & 6
    // is 4, so it is refused. A full 32-bit mask wraps to 0 and passes.
    if ((max & (max + 1u)) != 0) {
        throw ConvertError(std::string("the BMP bit mask for ") + name + " is not one run of bits");
    }
    return {bits, shift, max};
}

// A field of fewer than 8 bits is widened by repeating its bits (5-bit 24 becomes 198), as
// ImageMagick does, so that its top value is 255; a wider one is rounded to 8 bits.
uint8_t field(uint32_t pixel, const BmpReader::Mask& m) {
    if (m.max == 0) return 0;
    const uint64_t value = (pixel & m.mask) >> m.shift;
    // Adding half of max rounds to nearest: in a 10-bit field 512 gives (130560 + 511) / 1023 =
    // 128. The 64-bit value keeps the product from overflowing for fields of up to 32 bits.
    if (m.max >= 255) return static_cast<uint8_t>((value * 255u + m.max / 2u) / m.max);
    const auto bits = static_cast<uint32_t>(std::bit_width(m.max));
    uint64_t wide = 0;
    uint32_t have = 0;
    // A 3-bit 5 is repeated to 101101101, nine bits, and the final shift drops the lowest one,
    // giving 182.
    while (have < 8) {
        wide = wide << bits | value;
        have += bits;
    }
    return static_cast<uint8_t>(wide >> (have - 8));
}

// The bytes of run-length coded data, read in blocks.
class ByteSource {
public:
    explicit ByteSource(std::FILE* in) : in_(in), block_(size_t{1} << 16) {}
    uint8_t next() {
        // Refilling reads ahead of what has been consumed, so the file position means nothing to
        // others while a source is in use. An empty block is the end of the data or an error,
        // never a byte.
        if (at_ == end_) {
            end_ = std::fread(block_.data(), 1, block_.size(), in_);
            at_ = 0;
            if (end_ == 0) {
                if (std::ferror(in_)) cannotRead();
                throw ConvertError("the run-length coded BMP data ends early");
            }
        }
        return block_[at_++];
    }

private:
    std::FILE* in_;
    std::vector<uint8_t> block_;
    size_t at_ = 0;
    size_t end_ = 0;
};

}  // namespace

BmpReader::BmpReader(std::FILE* in, image::GatherBudget& memory) : in_(in) { readHeader(memory); }

void BmpReader::readHeader(image::GatherBudget& memory) {
    uint8_t file[14];
    readExactly(in_, file, sizeof file, "header");
    if (file[0] != 'B' || file[1] != 'M') throw ConvertError("not a BMP file");
    dataOffset_ = le32(file + 10);

    // Zeroed so that fields beyond the end of a shorter header read as 0.
    uint8_t info[124] = {};
    readExactly(in_, info, 4, "header");
    const uint32_t size = le32(info);
    bool known = false;
    // The size is checked against this list before it is used as a read length, which also keeps
    // the read below within the 124 bytes of info.
    for (const uint32_t s : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) known = known || s == size;
    if (!known) {
        throw ConvertError("the BMP header is of a size no version has (" + std::to_string(size) +
                           " bytes)");
    }
    readExactly(in_, info + 4, size - 4, "header");
    const bool core = size == 12;
    const bool os2 = size == 16 || size == 64;
    int64_t w = 0;
    int64_t h = 0;
    uint32_t paletteEntries = 0;
    if (core) {
        // The 12-byte header holds unsigned 16-bit sizes, so its height cannot be negative and
        // such an image is stored bottom-up.
        w = le16(info + 4);
        h = le16(info + 6);
        bits_ = le16(info + 10);
    } else {
        w = static_cast<int32_t>(le32(info + 4));
        h = static_cast<int32_t>(le32(info + 8));
        bits_ = le16(info + 14);
        // The 16-byte header ends right after the depth, so there is no compression field to take.
        if (size >= 20) compression_ = le32(info + 16);
        if (size >= 36) paletteEntries = le32(info + 32);
    }
    // A negative height marks a top-down image. The lowest int32 is refused because its magnitude
    // does not fit an int32; past this point both sizes do.
    if (w <= 0 || h == 0 || h == std::numeric_limits<int32_t>::min()) {
        throw ConvertError("the BMP header gives a size of " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels");
    }
    topDown_ = h < 0;
    width_ = static_cast<uint32_t>(w);
    height_ = static_cast<uint32_t>(h < 0 ? -h : h);

    // Must come before the checks below: in OS/2 headers codes 3 and 4 have other meanings than
    // bit masks and JPEG.
    if (os2 && (compression_ == 3 || compression_ == 4)) {
        throw ConvertError(
            "an OS/2 BMP file compressed with Huffman or RLE24 codes, which xbm "
            "does not read");
    }
    if (compression_ == kJpeg || compression_ == kPng) {
        throw ConvertError(std::string("a BMP file holding a ") +
                           (compression_ == kJpeg ? "JPEG" : "PNG") +
                           " image, which xbm does not read");
    }
    const bool fields = compression_ == kBitFields || compression_ == kAlphaBitFields;
    bool depthFits = false;
    switch (compression_) {
        case kRgb:
            depthFits = bits_ == 1 || bits_ == 4 || bits_ == 8 || bits_ == 24 ||
                        (!core && (bits_ == 16 || bits_ == 32));
            break;
        case kRle8:
            depthFits = bits_ == 8;
            break;
        case kRle4:
            depthFits = bits_ == 4;
            break;
        case kBitFields:
        case kAlphaBitFields:
            depthFits = bits_ == 16 || bits_ == 32;
            break;
        default:
            throw ConvertError("the BMP file is compressed in a way xbm does not know (" +
                               std::to_string(compression_) + ")");
    }
    // From here on the depth is 1, 4, 8, 16, 24 or 32, which the unpacking in expandRaw() relies
    // on.
    if (!depthFits) {
        throw ConvertError("the BMP header gives " + std::to_string(bits_) +
                           " bits a pixel, which its compression (" + std::to_string(compression_) +
                           ") does not have");
    }
    if (topDown_ && (compression_ == kRle4 || compression_ == kRle8)) {
        throw ConvertError(
            "the BMP file is run-length coded from the top down, which the "
            "format does not allow");
    }

    // Tracks the first byte after header and masks: a 40-byte header followed by three masks puts
    // it at 14 + 40 + 12 = 66.
    uint64_t paletteStart = 14 + uint64_t{size};
    if (fields) {
        uint32_t m[4] = {};
        const bool withAlpha = compression_ == kAlphaBitFields;
        if (size >= 52) {
            for (int i = 0; i < 3; ++i) m[i] = le32(info + 40 + 4 * i);
            if (size >= 56) m[3] = le32(info + 52);
        } else {
            // The masks follow a header too short to hold them.
            uint8_t extra[16];
            const size_t count = withAlpha ? 4 : 3;
            readExactly(in_, extra, 4 * count, "bit masks");
            for (size_t i = 0; i < count; ++i) m[i] = le32(extra + 4 * i);
            paletteStart += 4 * count;
        }
        const char* names[4] = {"red", "green", "blue", "alpha"};
        for (size_t i = 0; i < 4; ++i) masks_[i] = maskOf(m[i], bits_, names[i]);
        // Alpha alone is not enough. This also leaves all-zero colour masks to mean one thing in
        // expandRaw(): a 32-bit file that came without masks.
        if ((m[0] | m[1] | m[2]) == 0) throw ConvertError("the BMP bit masks hold no colour");
        for (size_t i = 0; i < 4; ++i) {
            for (size_t j = i + 1; j < 4; ++j) {
                if ((m[i] & m[j]) != 0) throw ConvertError("the BMP bit masks overlap");
            }
        }
        alpha_ = masks_[3].max != 0;
    } else if (bits_ == 16) {
        // A 16-bit file without masks has five bits a colour, and its top bit is ignored.
        masks_ = {maskOf(0x7C00, 16, "red"), maskOf(0x03E0, 16, "green"),
                  maskOf(0x001F, 16, "blue"), Mask{}};
    }
    // Besides refusing overlap, this keeps the unsigned subtraction in readPalette() from wrapping
    // round.
    if (dataOffset_ < paletteStart) {
        throw ConvertError("the BMP pixel data is said to begin inside the header, at byte " +
                           std::to_string(dataOffset_));
    }
    if (bits_ <= 8) readPalette(size, paletteEntries, paletteStart);
    channels_ = bits_ <= 8 ? (greyPalette_ ? 1 : 3) : alpha_ ? 4 : 3;

    // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32
    // = 8 words, so 32 bytes. The 64-bit arithmetic holds the product for the widest images.
    stride_ = (uint64_t{width_} * bits_ + 31u) / 32u * 4u;
    if (compression_ == kRle4 || compression_ == kRle8) {
        // One byte a pixel, since the whole image must be held. Only the size is settled here; the
        // buffer is made when the first row is asked for.
        indexBytes_ = reserveGather(memory, uint64_t{width_} * height_,
                                    "a run-length coded BMP image of " + std::to_string(width_) +
                                        " x " + std::to_string(height_) + " pixels");
    } else {
        raw_.resize(rowBufferSize(stride_, 1, static_cast<int32_t>(width_)));
    }
}

void BmpReader::readPalette(uint32_t headerSize, uint32_t paletteEntries, uint64_t paletteStart) {
    const uint32_t most = 1u << bits_;
    const uint32_t entrySize = headerSize == 12 ? 3 : 4;
    // A count of 0 stands for the full palette, and one above what the depth can index is cut to
    // it.
    uint64_t entries = paletteEntries == 0 || paletteEntries > most ? most : paletteEntries;
    // Some writers leave out colours no pixel uses: the palette ends where the pixels begin.
    const uint64_t room = (dataOffset_ - paletteStart) / entrySize;
    // With 8-bit pixels, a 40-byte header and pixels at byte 118, the room is (118 - 54) / 4 = 16
    // colours, not 256.
    if (entries > room) entries = room;
    std::vector<uint8_t> bytes(static_cast<size_t>(entries) * entrySize);
    readExactly(in_, bytes.data(), bytes.size(), "palette");
    paletteEntries_ = static_cast<uint32_t>(entries);
    greyPalette_ = true;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = &bytes[i * entrySize];
        // Entries are stored blue first and kept here red first. One entry with unequal parts is
        // enough to make the image three channels instead of one.
        palette_[3 * i] = e[2];
        palette_[3 * i + 1] = e[1];
        palette_[3 * i + 2] = e[0];
        greyPalette_ = greyPalette_ && e[0] == e[1] && e[1] == e[2];
    }
}

void BmpReader::endsEarly() const {
    throw ConvertError("the BMP data ends early, in row " + std::to_string(row_ + 1) + " of " +
                       std::to_string(height_));
}

// Fills indices_ with the whole picture, top row first. Coded rows have no fixed length and come
// bottom row first, so the top row is known only once the rest has been decoded.
void BmpReader::gatherRunLengths() {
    const uint64_t w = width_;
    const uint64_t h = height_;
    // The zeroes matter: pixels the codes skip, or that follow an early end of line or picture,
    // are never written and so show colour 0.
    indices_ = ZeroedBytes(indexBytes_);
    if (platform::seek(in_, static_cast<int64_t>(dataOffset_), SEEK_SET) < 0) cannotRead();
    ByteSource bytes(in_);
    const bool four = compression_ == kRle4;
    uint64_t x = 0;
    uint64_t y = 0;  // from the bottom, as stored
    const auto put = [&](uint32_t index) {
        if (x < w && y < h)
            indices_.data()[static_cast<size_t>((h - 1 - y) * w + x)] = static_cast<uint8_t>(index);
        ++x;
    };
    while (y < h) {
        const uint32_t count = bytes.next();
        const uint32_t code = bytes.next();
        if (count != 0) {
            for (uint32_t i = 0; i < count; ++i) {
                // A 4-bit run alternates two colours, high half first: count 5 with code 0x12
                // gives 1, 2, 1, 2, 1.
                put(!four ? code : (i % 2 == 0 ? code >> 4 : code & 15u));
            }
            continue;
        }
        if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            break;  // the end of the picture; pixels not reached keep colour 0
        } else if (code == 2) {
            // A jump right and up by two bytes. It may carry y past the last line, which ends the
            // loop.
            x += bytes.next();
            y += bytes.next();
        } else if (!four) {
            for (uint32_t i = 0; i < code; ++i) put(bytes.next());
            if (code % 2 != 0) bytes.next();  // runs end on a 16-bit boundary
        } else {
            // Five literal 4-bit pixels take 3 bytes, the last low half being unused, and then one
            // padding byte to make the length even.
            const uint32_t length = (code + 1) / 2;
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t b = bytes.next();
                put(b >> 4);
                if (2 * i + 1 < code) put(b & 15u);
            }
            if (length % 2 != 0) bytes.next();
        }
    }
}

void BmpReader::expandIndices(const uint8_t* indices, uint8_t* out) const {
    for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* c = &palette_[3 * size_t{indices[x]}];
        // A one-channel image has a grey palette, where the three parts are equal and the first
        // can stand for them.
        if (channels_ == 1) {
            out[x] = c[0];
        } else {
            std::memcpy(out + 3 * size_t{x}, c, 3);
        }
    }
}

void BmpReader::expandRaw(uint8_t* out) const {
    const uint8_t* r = raw_.data();
    if (bits_ <= 8) {
        for (uint32_t x = 0; x < width_; ++x) {
            uint32_t index = 0;
            if (bits_ == 1) {
                // The leftmost pixel is in the highest bit: pixel 10 is bit 5 of byte 1.
                index = (uint32_t{r[x / 8]} >> (7 - x % 8)) & 1u;
            } else if (bits_ == 4) {
                index = (uint32_t{r[x / 2]} >> (x % 2 == 0 ? 4 : 0)) & 15u;
            } else {
                index = r[x];
            }
            const uint8_t* c = &palette_[3 * size_t{index}];
            if (channels_ == 1) {
                out[x] = c[0];
            } else {
                std::memcpy(out + 3 * size_t{x}, c, 3);
            }
        }
        return;
    }
    for (uint32_t x = 0; x < width_; ++x) {
        uint8_t* o = out + size_t{channels_} * x;
        if (bits_ == 24) {
            const uint8_t* p = r + 3 * size_t{x};
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            continue;
        }
        const uint32_t pixel = bits_ == 16 ? le16(r + 2 * size_t{x}) : le32(r + 4 * size_t{x});
        // Without masks the pixel is blue, green, red from the lowest byte up, and the highest
        // byte is ignored.
        if (bits_ == 32 && masks_[0].max == 0 && masks_[1].max == 0 && masks_[2].max == 0) {
            o[0] = static_cast<uint8_t>(pixel >> 16);
            o[1] = static_cast<uint8_t>(pixel >> 8);
            o[2] = static_cast<uint8_t>(pixel);
            continue;
        }
        // The masks are in output order, so channel c takes mask c; a colour whose mask is zero
        // comes out as 0.
        for (size_t c = 0; c < channels_; ++c) o[c] = field(pixel, masks_[c]);
    }
}

void BmpReader::read(uint8_t* row) {
    if (row_ >= height_) throw ConvertError("the BMP image has no more rows");
    if (compression_ == kRle4 || compression_ == kRle8) {
        // Later rows are served from the indices gathered here, with no further reading.
        if (row_ == 0) gatherRunLengths();
        expandIndices(indices_.data() + size_t{row_} * width_, row);
        ++row_;
        return;
    }
    // In a bottom-up image of 3 rows, row 0 is file row 2, the last one stored.
    const int64_t fileRow = topDown_ ? row_ : int64_t{height_} - 1 - row_;
    // Top-down rows follow one another in the file and need no seek once reading is under way;
    // bottom-up rows run against it and do.
    if (fileRow != nextFileRow_) {
        // A product that does not fit becomes UINT64_MAX, so that it is caught below along with a
        // sum that does not fit.
        const std::optional<uint64_t> at = xbmbase::checkedAdd(
            dataOffset_,
            xbmbase::checkedMul(static_cast<uint64_t>(fileRow), stride_).value_or(UINT64_MAX));
        if (!at || *at == UINT64_MAX) outOfReach(row_ + 1, height_, std::nullopt);
        // The seek takes a signed offset, and a larger value would turn negative in the cast.
        if (*at > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            outOfReach(row_ + 1, height_, at);
        }
        if (platform::seek(in_, static_cast<int64_t>(*at), SEEK_SET) < 0) {
            if (errno == EINVAL || errno == EOVERFLOW) outOfReach(row_ + 1, height_, at);
            cannotRead();
        }
    }
    if (std::fread(raw_.data(), 1, raw_.size(), in_) != raw_.size()) {
        if (std::ferror(in_)) cannotRead();
        endsEarly();
    }
    // The stream now stands at the start of the following file row, which lets the next call skip
    // its seek.
    nextFileRow_ = fileRow + 1;
    expandRaw(row);
    ++row_;
}

// Reports the depth as stored in the file, not the 8 bits a channel that read() delivers; a grey
// palette is still called indexed.
Description BmpReader::description() const {
    const char* type = bits_ <= 8 ? "indexed" : alpha_ ? "rgba" : "rgb";
    return {"BMP", width_, height_, type, bits_};
}

}  // namespace xbmcli
