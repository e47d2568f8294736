#include "formats/png.h"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "formats/stream.h"
#include "platform/platform.h"
#include "xbmbase/checked.h"

namespace xbmcli {
namespace {

// Bounds for what a PNG file may make the decoder hold besides the image rows: the size of one
// chunk and of all it keeps, and how many ancillary chunks (text and the like) it keeps.
constexpr size_t kChunkLimit = size_t{64} << 20;
constexpr int kChunkCountLimit = 1000;

// The decoder's reason in words of our own where its own would not say what happened.
std::string reason(int rc) {
    switch (rc) {
        case SPNG_ECHUNK_LIMITS:
            return "it holds more than " + std::to_string(kChunkCountLimit) +
                   " text or other ancillary chunks, or more than " +
                   std::to_string(kChunkLimit >> 20) +
                   " MiB of them once inflated, past the limits xbm sets for what is not the "
                   "image";
        case SPNG_EMEM:
            return "out of memory";
        default:
            return spng_strerror(rc);
    }
}

[[noreturn]] void fail(const char* what, int rc) {
    throw ConvertError(std::string(what) + ": " + reason(rc));
}

uint32_t big32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// libspng gives one code for each limit on what is not the image: which one a file met is
// told by the chunk the decoder stopped in, found by the chunk headers from the file's start
// to where it stopped. Empty where that cannot be told (a stream, which cannot be read again).
std::string limitMet(std::FILE* in) {
    const int64_t stopped = platform::seek(in, 0, SEEK_CUR);
    if (stopped < 0 || platform::seek(in, 8, SEEK_SET) < 0) return {};
    const std::string limit = std::to_string(kChunkLimit >> 20) + " MiB";
    constexpr const char* kWhose = ", the limit xbm sets for what is not the image";
    int64_t at = 8;
    int kept = 0;       // the chunks the decoder keeps and counts
    bool held = false;  // of what the limit of bytes bounds, before this chunk
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, sizeof head, in) != sizeof head) return {};
        const std::string type(reinterpret_cast<const char*>(head) + 4, 4);
        const bool compressed = type == "iCCP" || type == "zTXt" || type == "iTXt";
        const bool counted =
            type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "sPLT" || type == "eXIf";
        if (counted) ++kept;
        const int64_t end = at + 12 + int64_t{big32(head)};
        if (end >= stopped) {
            if (kept > kChunkCountLimit) {
                return "it holds more than " + std::to_string(kChunkCountLimit) +
                       " text or other ancillary chunks" + kWhose;
            }
            if (!counted && !compressed) return {};
            if (!held) {
                return "its " + type + " chunk " + (compressed ? "inflates to" : "holds") +
                       " more than " + limit + kWhose;
            }
            return "with its " + type + " chunk, its ancillary chunks hold more than " + limit +
                   (compressed ? " inflated" : "") + kWhose;
        }
        held = held || counted || compressed;
        at = end;
        if (platform::seek(in, at, SEEK_SET) < 0) return {};
    }
}

// Adam7: where each pass starts and how far it steps, across and down.
struct Adam7 {
    uint32_t x0, y0, dx, dy;
};
// Every pixel belongs to exactly one pass. Column 6 of row 4 is in the fourth, {2, 0, 4, 4}, as 6
// = 2 + 4 and 4 = 0 + 4.
constexpr Adam7 kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The pixels from `first` on, `step` apart, in `extent`.
uint32_t passExtent(uint32_t extent, uint32_t first, uint32_t step) {
    // With an extent of 10, first 4 and step 8 there is (6 + 7) / 8 = 1 pixel. An image that ends
    // before `first` has none, and without the test the unsigned subtraction would wrap.
    return extent <= first ? 0 : (extent - first + step - 1) / step;
}

// A pass is no wider than the image, whose width fits in int32.
uint32_t passRowBytes(uint32_t width) { return (width + 7u) / 8u; }

// The seven passes of a width x height image, with rows of rowSize(pass width) bytes; the
// bytes they take, all of them delivered.
template <typename RowSize>
uint64_t planPasses(uint32_t width, uint32_t height, const std::string& what, RowSize rowSize,
                    std::vector<PngPass>& passes) {
    uint64_t bytes = 0;
    // All seven passes are kept, empty ones too, because gatherPasses() uses the decoder's pass
    // number as the index. A 5 x 5 image at one bit a pixel has pass heights 1, 1, 1, 2, 1, 3 and
    // 2 with rows of one byte, 11 bytes in all.
    for (const Adam7& a : kAdam7) {
        const uint32_t w = passExtent(width, a.x0, a.dx);
        const uint32_t h = passExtent(height, a.y0, a.dy);
        const size_t size = rowSize(w);
        const std::optional<uint64_t> pass = xbmbase::checkedMul(uint64_t{size}, h);
        const std::optional<uint64_t> total =
            pass ? xbmbase::checkedAdd(bytes, *pass) : std::nullopt;
        if (!total) throw ConvertError(what + " is larger than xbm converts");
        bytes = *total;
        passes.push_back(PngPass{a.x0, a.y0, a.dx, a.dy, w, h, RowStore(size, h)});
    }
    return bytes;
}

// Takes every row the decoder gives into its pass, through decode(row, firstColumn, step).
template <typename Decode>
void gatherPasses(spng_ctx* ctx, std::vector<PngPass>& passes, Decode decode) {
    // Each turn asks which row comes next, and decode() must then take exactly that row from the
    // decoder.
    for (;;) {
        spng_row_info info{};
        const int rc = spng_get_row_info(ctx, &info);
        if (rc == SPNG_EOI) break;
        if (rc != 0) fail("the PNG image cannot be decoded", rc);
        if (info.pass < 0 || info.pass > 6) {
            throw ConvertError("the PNG decoder reported an impossible row");
        }
        // row_num counts rows of the whole image. In the third pass, which starts at row 4 and
        // steps 8, image row 12 is row 1 of the pass, so one row must already be stored there.
        PngPass& pass = passes[static_cast<size_t>(info.pass)];
        // Each pass's rows come in order, from its first.
        if (info.row_num < pass.y0 || (info.row_num - pass.y0) % pass.dy != 0 ||
            (info.row_num - pass.y0) / pass.dy != pass.rows.count()) {
            throw ConvertError("the PNG decoder reported an impossible row");
        }
        decode(pass.rows.append(), pass.x0, pass.dx);
    }
    // A narrow image leaves some passes without columns while their height is not 0. No rows come
    // for those, so they are left out of the test.
    for (const PngPass& pass : passes) {
        if (pass.width != 0 && pass.rows.count() != pass.height) {
            throw ConvertError("the PNG image ended before its last row");
        }
    }
}

}  // namespace

namespace {

// Serves the bytes already taken from the stream first, then the stream itself. With 8 bytes kept
// and 12 asked for, 8 come from `head` and 4 from the file. `at` never passes the end of `head`,
// so once that is used up `early` is 0. The decoder wants the full length, so a short read is
// reported as an error or the end.
int readResumed(spng_ctx*, void* user, void* destination, size_t length) {
    auto& resumed = *static_cast<PngResumed*>(user);
    auto* out = static_cast<char*>(destination);
    const size_t early = std::min(length, resumed.head.size() - resumed.at);
    std::memcpy(out, resumed.head.data() + resumed.at, early);
    resumed.at += early;
    const size_t rest = length - early;
    if (rest == 0) return 0;
    if (std::fread(out + early, 1, rest, resumed.rest) == rest) return 0;
    return std::ferror(resumed.rest) ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// A decoder of the file whose header it has read, with every chunk before the image data:
// a failure here is the file's first, and every later call would only report the decoder's
// state. A stream's first bytes, read already, are kept in `resumed`, which must outlive the
// decoder.
SpngContext openPng(std::FILE* in, std::string_view consumed, std::unique_ptr<PngResumed>& resumed,
                    spng_ihdr& ihdr, bool& transparent) {
    SpngContext ctx(spng_ctx_new(0));
    if (ctx == nullptr) throw ConvertError("not enough memory for the PNG decoder");
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
    spng_set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, kChunkCountLimit);
    int rc = 0;
    if (consumed.empty()) {
        rc = spng_set_png_file(ctx.get(), in);
    } else {
        resumed = std::make_unique<PngResumed>(PngResumed{std::string(consumed), 0, in});
        rc = spng_set_png_stream(ctx.get(), readResumed, resumed.get());
    }
    if (rc != 0) fail("the PNG file cannot be read", rc);
    rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc != 0) fail("not a PNG file xbm reads", rc);
    if (ihdr.width > INT32_MAX || ihdr.height > INT32_MAX || ihdr.width == 0 || ihdr.height == 0) {
        throw ConvertError("the PNG file gives a size of " + std::to_string(ihdr.width) + " x " +
                           std::to_string(ihdr.height) + " pixels");
    }
    spng_trns trns{};
    rc = spng_get_trns(ctx.get(), &trns);
    if (rc == SPNG_ECHUNK_LIMITS && consumed.empty()) {
        const std::string met = limitMet(in);
        if (!met.empty()) throw ConvertError("the PNG file cannot be read: " + met);
    }
    if (rc != 0 && rc != SPNG_ECHUNKAVAIL) fail("the PNG file cannot be read", rc);
    transparent = rc == 0;
    return ctx;
}

// Scales 0..65535 to 0..255, rounded to nearest: 32768 gives (8355840 + 32767) / 65535 = 128, and
// 65535 gives 255. The largest sum is 16744192, well within 32 bits.
uint8_t rounded16(const uint8_t* p) {
    uint16_t v = 0;
    std::memcpy(&v, p, sizeof v);  // the decoder's host order
    return static_cast<uint8_t>((uint32_t{v} * 255u + 32767u) / 65535u);
}

}  // namespace

void SpngFree::operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }

PngReader::PngReader(std::FILE* in, image::GatherBudget& memory, Damage& damage,
                     std::string_view consumed, MemoryBudget* bitsBudget)
    : damage_(damage), bitsBudget_(bitsBudget) {
    spng_ihdr ihdr{};
    bool transparent = false;
    ctx_ = openPng(in, consumed, resumed_, ihdr, transparent);
    width_ = ihdr.width;
    height_ = ihdr.height;
    interlaced_ = ihdr.interlace_method != 0;
    static constexpr const char* kTypes[7] = {"grey",       "", "rgb", "indexed",
                                              "grey+alpha", "", "rgba"};
    static constexpr uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint32_t type = ihdr.color_type <= 6 ? ihdr.color_type : 1;
    description_ = {"PNG", width_, height_, kTypes[type], ihdr.bit_depth * kChannels[type]};
    // The narrowest layout that keeps every sample: one byte per pixel for plain greyscale.
    uint64_t decodedBytes = 4;
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8 && !transparent) {
        format_ = SPNG_FMT_G8;
        channels_ = 1;
        decodedBytes = 1;
    } else if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth == 16) {
        format_ = SPNG_FMT_GA16;
        channels_ = 2;
    } else if (ihdr.bit_depth <= 8) {
        format_ = SPNG_FMT_RGBA8;
        channels_ = 4;
    } else {
        format_ = SPNG_FMT_RGBA16;
        channels_ = 4;
        decodedBytes = 8;
    }
    const auto signedWidth = static_cast<int32_t>(width_);
    decoded_.resize(rowBufferSize(width_, decodedBytes, signedWidth));
    if (interlaced_) {
        const std::string what = "an interlaced PNG image of " + std::to_string(width_) + " x " +
                                 std::to_string(height_) + " pixels";
        if (bitsBudget_ != nullptr) {
            gatherWhat_ = what;
            gatherBytes_ = planPasses(width_, height_, what, passRowBytes, passes_);
            bitsBudget_->check(gatherBytes_, gatherWhat_);
        } else {
            const auto rowSize = [&](uint32_t w) {
                return rowBufferSize(w, channels_, signedWidth);
            };
            memory.reserve(planPasses(width_, height_, what, rowSize, passes_), what);
        }
    }
    // A conversion that takes one-bit rows takes a one-bit greyscale image's as the file holds
    // them, packed, 1 for white.
    packed_ =
        bitsBudget_ != nullptr && !interlaced_ && format_ == SPNG_FMT_G8 && ihdr.bit_depth == 1;
    const int flags = format_ == SPNG_FMT_G8 ? 0 : SPNG_DECODE_TRNS;
    const int rc = spng_decode_image(ctx_.get(), nullptr, 0, packed_ ? SPNG_FMT_PNG : format_,
                                     flags | SPNG_DECODE_PROGRESSIVE);
    if (rc != 0) fail("the PNG image cannot be decoded", rc);
}

uint32_t PngReader::exactMaxval() const {
    const bool wide = format_ == SPNG_FMT_GA16 || format_ == SPNG_FMT_RGBA16;
    return wide && !interlaced_ ? 65535 : 0;
}

BitRows* PngReader::oneBit(Threshold threshold) {
    if (packed_) {
        // The file's rows are what the threshold makes of them where it keeps black (0)
        // black and white (1) white, as every level but 0 and 256 does.
        const bool asTheyAre = threshold.grey(0, 1) && !threshold.grey(1, 1);
        return asTheyAre ? &bits_ : nullptr;
    }
    if (!interlaced_ || bitsBudget_ == nullptr) return nullptr;
    threshold_ = threshold;
    return &bits_;
}

// What a row's decoding gave: SPNG_EOI after the last row, when the file is read to its end.
void PngReader::decoded(int rc) {
    if (rc == SPNG_EOI) {
        readToEnd();
    } else if (rc != 0) {
        fail("the PNG image cannot be decoded", rc);
    }
}

void PngReader::readToEnd() {
    if (ended_) return;
    ended_ = true;
    const int rc = spng_decode_chunks(ctx_.get());
    switch (rc) {
        case 0:
            return;
        case SPNG_IO_ERROR:
        case SPNG_EMEM:
        case SPNG_ECHUNK_LIMITS:
            fail("the PNG file cannot be read", rc);
        case SPNG_IO_EOF:
            damage_.found("the PNG file is damaged: it ends before its IEND chunk");
            return;
        case SPNG_ECHUNK_CRC:
            damage_.found(
                "the PNG file is damaged: the checksum (CRC) of its last image data chunk, or of "
                "a critical chunk after it, is wrong");
            return;
        default:
            damage_.found(std::string("the PNG file is damaged after its image data: ") +
                          spng_strerror(rc));
            return;
    }
}

// The next row as the file holds it, packed, in `packed`.
void PngReader::decodePacked(uint8_t* packed) {
    const int rc = spng_decode_row(ctx_.get(), packed, bitRowBytes(width_));
    decoded(rc);
}

// Pixel i of `samples` takes the one in column firstColumn + i * step: 8-bit samples, or the
// decoder's own where `exact`.
void PngReader::decodeRow(uint8_t* samples, uint32_t firstColumn, uint32_t step, bool exact) {
    const int rc = spng_decode_row(ctx_.get(), decoded_.data(), decoded_.size());
    decoded(rc);
    const uint8_t* d = decoded_.data();
    uint8_t* out = samples;
    if (exact) {
        const size_t bytes = decoded_.size() / width_;  // a pixel's
        for (uint32_t x = firstColumn; x < width_; x += step, out += bytes) {
            std::memcpy(out, d + bytes * x, bytes);
        }
        return;
    }
    for (uint32_t x = firstColumn; x < width_; x += step) {
        switch (format_) {
            case SPNG_FMT_G8:
                *out++ = d[x];
                break;
            case SPNG_FMT_GA16:
                *out++ = rounded16(d + 4 * size_t{x});
                *out++ = rounded16(d + 4 * size_t{x} + 2);
                break;
            case SPNG_FMT_RGBA8:
                std::memcpy(out, d + 4 * size_t{x}, 4);
                out += 4;
                break;
            default:
                for (size_t c = 0; c < 4; ++c) *out++ = rounded16(d + 8 * size_t{x} + 2 * c);
                break;
        }
    }
}

void PngReader::gatherInterlaced() {
    if (bitsBudget_ == nullptr) {
        gatherPasses(ctx_.get(), passes_, [this](uint8_t* samples, uint32_t x0, uint32_t dx) {
            decodeRow(samples, x0, dx, false);
        });
    } else {
        claim_ = bitsBudget_->claim(gatherBytes_, gatherWhat_);
        exact_.resize(decoded_.size());
        const uint32_t maxval =
            format_ == SPNG_FMT_GA16 || format_ == SPNG_FMT_RGBA16 ? 65535 : 255;
        gatherPasses(ctx_.get(), passes_, [this, maxval](uint8_t* bits, uint32_t x0, uint32_t dx) {
            decodeRow(exact_.data(), x0, dx, true);
            thresholdRow(exact_.data(), passExtent(width_, x0, dx), channels_, maxval, threshold_,
                         bits);
        });
    }
    // The decoder gives no SPNG_EOI for the last row when its pass is not the seventh (an
    // image of one row), only when asked for a row after it.
    readToEnd();
}

void PngReader::nextRow() {
    if (row_ >= height_) throw ConvertError("the PNG image has no more rows");
    if (interlaced_ && row_ == 0) gatherInterlaced();
    ++row_;
}

void PngReader::read(uint8_t* row) {
    if (interlaced_ && bitsBudget_ != nullptr) {
        throw std::logic_error("the rows of a PNG image gathered at one bit are its bits");
    }
    nextRow();
    if (packed_) {
        decodePacked(decoded_.data());
        // A set bit is white in the file.
        for (uint32_t x = 0; x < width_; ++x) row[x] = isBlack(decoded_.data(), x) ? 255 : 0;
        return;
    }
    if (!interlaced_) {
        if (format_ == SPNG_FMT_G8 || format_ == SPNG_FMT_RGBA8) {
            const int rc = spng_decode_row(ctx_.get(), row, decoded_.size());
            decoded(rc);
        } else {
            decodeRow(row, 0, 1, false);
        }
        return;
    }
    const uint32_t y = row_ - 1;
    // The seven passes share every row's pixels between them.
    for (const PngPass& pass : passes_) {
        const uint8_t* samples = pass.rowFor(y);
        if (samples == nullptr) continue;
        for (uint32_t i = 0; i < pass.width; ++i) {
            std::memcpy(row + (size_t{pass.x0} + size_t{i} * pass.dx) * channels_,
                        samples + size_t{i} * channels_, channels_);
        }
    }
}

void PngReader::readExact(uint8_t* row) {
    if (exactMaxval() == 0) {
        read(row);
        return;
    }
    nextRow();
    const int rc = spng_decode_row(ctx_.get(), row, decoded_.size());
    decoded(rc);
}

void PngReader::readBits(uint8_t* row) {
    nextRow();
    if (!packed_) {
        assembleBits(row_ - 1, row);
        return;
    }
    decodePacked(row);
    const size_t bytes = bitRowBytes(width_);
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);  // 1 black
    clearPadding(row, static_cast<int32_t>(width_));
}

void PngReader::assembleBits(uint32_t y, uint8_t* row) const {
    std::memset(row, 0, bitRowBytes(width_));
    for (const PngPass& pass : passes_) {
        const uint8_t* bits = pass.rowFor(y);
        if (bits == nullptr) continue;
        if (pass.dx == 1) {
            std::memcpy(row, bits, pass.rows.rowSize());  // the last pass: whole rows
            continue;
        }
        for (uint32_t i = 0; i < pass.width; ++i) {
            if (i % 8 == 0 && bits[i / 8] == 0) {
                i += 7;  // eight white pixels
                continue;
            }
            if (isBlack(bits, i)) setBlack(row, pass.x0 + i * pass.dx);
        }
    }
}

namespace {

// The rows' bytes and room for the chunks around them: deflate adds little even to noise.
uint64_t fileBytes(int32_t width, int32_t height) {
    const uint64_t rows = xbmbase::checkedMul(uint64_t{rowBytes(width)} + 1,
                                              static_cast<uint64_t>(std::max(height, 0)))
                              .value_or(UINT64_MAX);
    return xbmbase::checkedAdd(rows, 1024).value_or(UINT64_MAX);
}

}  // namespace

int PngWriter::writeBlock(spng_ctx*, void* user, void* data, size_t length) {
    return static_cast<BlockOutput*>(user)->put(data, length) ? 0 : SPNG_IO_ERROR;
}

PngWriter::PngWriter(std::FILE* out, int32_t width, int32_t height)
    : out_(out, fileBytes(width, height)), width_(width), height_(height) {
    buffer_.resize(rowBufferSize(rowBytes(width), 1, width));
    ctx_.reset(spng_ctx_new(SPNG_CTX_ENCODER));
    if (ctx_ == nullptr) throw ConvertError("not enough memory for the PNG encoder");
    int rc = spng_set_png_stream(ctx_.get(), writeBlock, &out_);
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
    // The inversion also turns the unused bits of the last byte to 1: a width of 10 takes two
    // bytes and leaves 6 of them.
    clearPadding(buffer_.data(), width_);
    // Cleared so that a value found after the call was set during it.
    errno = 0;
    const int rc = spng_encode_row(ctx_.get(), buffer_.data(), buffer_.size());
    ++row_;
    // The encoder answers the last row with SPNG_EOI. Sooner than that it means the encoder and
    // this count disagree, and it is thrown as an error below.
    if (rc == SPNG_EOI && row_ == height_) return;
    if (rc != 0) {
        // When the system gave a reason for a failed write, that one is reported rather than the
        // library's general words.
        if (rc == SPNG_IO_ERROR && errno != 0) failWrite();
        fail("the PNG file cannot be written", rc);
    }
}

void PngWriter::finish() {
    if (!out_.flush()) failWrite();
    finishStream(out_.stream(), row_, height_);
}

}  // namespace xbmcli
